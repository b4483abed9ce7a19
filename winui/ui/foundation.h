/*
 * Plain value types with defaulted equality, passed by value across the layer, together with
 * helper structs that build them and named constants for colours, font weights and HRESULT codes.
 * Fields default to zero, except that GridLength defaults to one star and FontWeight to 400.
 * hresult_error and its subclasses are the exceptions the layer throws; each one carries a code
 * and a UTF-16 message.
 */
#pragma once
// Value types shared by every element: geometry, colours, enumerations, the
// error type that carries an HRESULT, and event tokens. Text is UTF-16
// (`hstring`), as in the C++ projection the program is written against.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ui {

using hstring = std::u16string;
using hstring_view = std::u16string_view;

// 100-nanosecond ticks, so std::chrono durations convert implicitly.
using TimeSpan = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// NaN marks a length left unset. NaN never compares equal, even to itself, so code must test it
// with std::isnan, as setLength does.
inline constexpr double kAuto = std::numeric_limits<double>::quiet_NaN();
// Stands for an unbounded length, for example the available size when content sizes itself.
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Point {
  double X = 0;
  double Y = 0;
  // The defaulted operator compares members in order; a NaN coordinate makes a value unequal to
  // itself.
  friend bool operator==(Point const&, Point const&) = default;
};

struct Size {
  double Width = 0;
  double Height = 0;
  friend bool operator==(Size const&, Size const&) = default;
};

struct Rect {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
  friend bool operator==(Rect const&, Rect const&) = default;
};

struct SizeInt32 {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(SizeInt32 const&, SizeInt32 const&) = default;
};

struct PointInt32 {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(PointInt32 const&, PointInt32 const&) = default;
};

struct RectInt32 {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(RectInt32 const&, RectInt32 const&) = default;
};

// The member order Left, Top, Right, Bottom is also the argument order of FromLengths and of brace
// initialisation.
struct Thickness {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  friend bool operator==(Thickness const&, Thickness const&) = default;
};

struct ThicknessHelper {
  static Thickness FromUniformLength(double v) { return {v, v, v, v}; }
  static Thickness FromLengths(double l, double t, double r, double b) { return {l, t, r, b}; }
};

// Clockwise from the top-left corner, the same order FromRadii takes.
struct CornerRadius {
  double TopLeft = 0;
  double TopRight = 0;
  double BottomRight = 0;
  double BottomLeft = 0;
  friend bool operator==(CornerRadius const&, CornerRadius const&) = default;
};

struct CornerRadiusHelper {
  static CornerRadius FromUniformRadius(double r) { return {r, r, r, r}; }
  static CornerRadius FromRadii(double tl, double tr, double br, double bl) { return {tl, tr, br, bl}; }
};

// Byte order alpha, red, green, blue, as the projection's Color.
struct Color {
  // Aggregate initialisation takes {A, R, G, B} in this order.
  uint8_t A = 0;
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  friend bool operator==(Color const&, Color const&) = default;
};

namespace Colors {
// Alpha 0 with white channels, so it does not compare equal to an all-zero Color.
inline constexpr Color Transparent() { return {0x00, 0xFF, 0xFF, 0xFF}; }
inline constexpr Color White() { return {0xFF, 0xFF, 0xFF, 0xFF}; }
inline constexpr Color Black() { return {0xFF, 0x00, 0x00, 0x00}; }
}  // namespace Colors

enum class GridUnitType { Auto, Pixel, Star };

struct GridLength {
  // A default GridLength is one star; Grid ignores Value for Auto lengths.
  double Value = 1;
  ui::GridUnitType GridUnitType = ui::GridUnitType::Star;
  friend bool operator==(GridLength const&, GridLength const&) = default;
};

struct GridLengthHelper {
  static GridLength Auto() { return {1, GridUnitType::Auto}; }
  static GridLength FromPixels(double pixels) { return {pixels, GridUnitType::Pixel}; }
  static GridLength FromValueAndType(double value, GridUnitType type) { return {value, type}; }
};

enum class Visibility { Visible, Collapsed };
enum class HorizontalAlignment { Left, Center, Right, Stretch };
enum class VerticalAlignment { Top, Center, Bottom, Stretch };
enum class Orientation { Vertical, Horizontal };
enum class TextWrapping { NoWrap, Wrap, WrapWholeWords };
enum class AutomationLiveSetting { Off, Polite, Assertive };
enum class TextTrimming { None, CharacterEllipsis, WordEllipsis, Clip };
enum class TextAlignment { Left, Center, Right, Justify };
enum class ElementTheme { Default, Light, Dark };
enum class ScrollBarVisibility { Disabled, Auto, Hidden, Visible };
enum class FocusState { Unfocused, Pointer, Keyboard, Programmatic };

struct FontWeight {
  // The default 400 equals FontWeights::Normal().
  uint16_t Weight = 400;
  friend bool operator==(FontWeight const&, FontWeight const&) = default;
};

namespace FontWeights {
inline constexpr FontWeight Normal() { return {400}; }
inline constexpr FontWeight Medium() { return {500}; }
inline constexpr FontWeight SemiBold() { return {600}; }
inline constexpr FontWeight Bold() { return {700}; }
}  // namespace FontWeights

struct event_token {
  int64_t value = 0;
  // A value of 0 means nothing was registered; nextEventToken never hands out 0.
  explicit operator bool() const noexcept { return value != 0; }
  friend bool operator==(event_token const&, event_token const&) = default;
};

// HRESULT values the layer reports, with the texts Windows gives them.
namespace hresults {
// The casts are needed because these literals exceed the int32_t maximum; since C++20 the
// conversion wraps modulo 2^32, giving the negative HRESULT value.
inline constexpr int32_t E_FAIL_ = static_cast<int32_t>(0x80004005);
inline constexpr int32_t E_NOINTERFACE_ = static_cast<int32_t>(0x80004002);
inline constexpr int32_t E_POINTER_ = static_cast<int32_t>(0x80004003);
inline constexpr int32_t E_INVALIDARG_ = static_cast<int32_t>(0x80070057);
inline constexpr int32_t E_ILLEGAL_METHOD_CALL_ = static_cast<int32_t>(0x8000000E);
inline constexpr int32_t E_ASYNC_OPERATION_NOT_STARTED_ = static_cast<int32_t>(0x80000019);
inline constexpr int32_t E_XAMLPARSEFAILED_ = static_cast<int32_t>(0x802B000A);
inline constexpr int32_t E_ELEMENT_HAS_PARENT_ = static_cast<int32_t>(0x800F1000);
inline constexpr int32_t E_BOUNDS_ = static_cast<int32_t>(0x8000000B);
inline constexpr int32_t RO_E_CLOSED_ = static_cast<int32_t>(0x80000013);
inline constexpr int32_t RPC_E_WRONG_THREAD_ = static_cast<int32_t>(0x8001010E);
}  // namespace hresults

// A platform failure: an HRESULT and its message. what() is the message in UTF-8.
class hresult_error : public std::runtime_error {
 public:
  // what() returns the narrowed message, and message() returns the original UTF-16 text.
  hresult_error(int32_t code, hstring_view message);
  int32_t code() const noexcept { return code_; }
  hstring const& message() const noexcept { return message_; }

 private:
  int32_t code_;
  hstring message_;
};

class hresult_no_interface : public hresult_error {
 public:
  hresult_no_interface();
};

class hresult_invalid_argument : public hresult_error {
 public:
  // With no argument the error gets the default text shown.
  explicit hresult_invalid_argument(hstring_view message = u"The parameter is incorrect.");
};

class hresult_out_of_bounds : public hresult_error {
 public:
  hresult_out_of_bounds();
};

// UTF-16 and UTF-8 conversions used across the layer; invalid input becomes U+FFFD.
std::string narrow(hstring_view text);
hstring widen(std::string_view text);

}  // namespace ui
