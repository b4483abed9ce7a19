/*
 * Wraps a QUrl parsed in strict mode from the given text and keeps that text unchanged beside it;
 * each accessor reads one part back from the shared impl as a UTF-16 hstring.
 */
#include "ui/uri.h"

#include <QUrl>

namespace ui {

namespace detail {

class UriImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "Uri"; }
  hstring raw;
  QUrl url;
};

}  // namespace detail

using detail::UriImpl;

UI_DEFINE_IS_TYPE(Uri, UriImpl)

namespace {
UriImpl* U(IInspectable const& h) { return detail::impl_of<UriImpl>(h); }
}  // namespace

Uri::Uri(hstring_view text) : Uri(detail::take, std::make_shared<UriImpl>()) {
  auto* u = U(*this);
  u->raw = hstring(text);
  u->url = QUrl(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).trimmed(), QUrl::StrictMode);
  // Whitespace around the text is trimmed before parsing, but RawUri returns it untrimmed. Text
  // without a scheme, or a relative reference, is rejected like text QUrl cannot parse.
  if (!u->url.isValid() || u->url.scheme().isEmpty() || u->url.isRelative())
    throw hresult_invalid_argument(u"The parameter is incorrect.");
}

hstring Uri::AbsoluteUri() const { return U(*this)->url.toString(QUrl::FullyEncoded).toStdU16String(); }
hstring Uri::RawUri() const { return U(*this)->raw; }
hstring Uri::SchemeName() const { return U(*this)->url.scheme().toLower().toStdU16String(); }
hstring Uri::Host() const { return U(*this)->url.host(QUrl::FullyDecoded).toLower().toStdU16String(); }
hstring Uri::Path() const { return U(*this)->url.path(QUrl::FullyEncoded).toStdU16String(); }
// Gives -1 when the text names no port.
int32_t Uri::Port() const { return U(*this)->url.port(-1); }

}  // namespace ui
