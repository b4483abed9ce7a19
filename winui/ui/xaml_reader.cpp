/*
 * Parses XAML text with pugixml and builds the object tree by walking the XML depth first. Load
 * hands UTF-8 text to a Loader, whose load parses it and calls element on the root. element
 * creates each object through its registered XamlType and applies its attributes: markup
 * extensions, attached properties and x:Name. It then handles child nodes as property elements,
 * content objects or text, recursing into element for each child object. Every problem goes
 * through fail, which turns a byte offset into a line and column and throws E_XAMLPARSEFAILED.
 * Names collect in one scope list for the whole load, which is attached to the root once the tree
 * is built.
 */
#include "ui/xaml_reader.h"

#include <pugixml.hpp>

#include <cstring>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "ui/data_template.h"
#include "ui/detail/element.h"
#include "ui/detail/xaml_types.h"
#include "ui/framework_element.h"
#include "ui/system_colors.h"

namespace ui {

namespace {

using detail::XamlSetter;
using detail::XamlType;
using detail::XamlValue;
using detail::XamlValueError;

// Element types and DataTemplate must resolve to exactly this namespace text; the comparison is a
// plain string match.
constexpr char const* kPresentation = "http://schemas.microsoft.com/winfx/2006/xaml/presentation";
// The x: namespace: its Name, Key, Uid and FieldModifier attributes and its String element are the
// only uses accepted.
constexpr char const* kXaml = "http://schemas.microsoft.com/winfx/2006/xaml";
// Attributes in this namespace are skipped, and its Ignorable attribute lists further prefixes
// whose attributes are skipped too.
constexpr char const* kCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// One Loader serves one Load call; it holds the text for error positions and the name scope being
// filled.
class Loader {
 public:
  // The text is kept whole so that fail can count lines and columns up to any byte offset.
  explicit Loader(std::string text) : text_(std::move(text)) {}

  IInspectable load() {
    pugi::xml_document doc;
    // parse_ws_pcdata_single keeps a white-space-only text node when it is an element's only
    // child, so a property element holding only spaces still yields text; other blank text between
    // elements is dropped by the parser.
    pugi::xml_parse_result r = doc.load_buffer(text_.data(), text_.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                                               pugi::encoding_utf8);
    // pugixml reports the byte offset where parsing stopped; fail converts it to a line and a
    // column.
    if (!r) fail(std::string("The XAML is not well formed: ") + r.description() + ".", static_cast<size_t>(r.offset));
    pugi::xml_node rootNode = doc.document_element();
    if (!rootNode) fail("The XAML has no root element.", 0);
    // The scope is owned through a shared_ptr so the root element can keep it after the Loader is
    // gone; scope_ is a raw pointer into it that is valid only during load.
    auto scope = std::make_shared<std::vector<std::pair<hstring, std::weak_ptr<detail::UIElementImpl>>>>();
    scope_ = scope.get();
    IInspectable root = element(rootNode);
    // When the root is not a UIElement nothing keeps the scope, and it is freed when load returns;
    // the entries only ever held weak pointers.
    if (auto* e = dynamic_cast<detail::UIElementImpl*>(root.get_impl())) e->nameScope = scope;
    return root;
  }

 private:
  [[noreturn]] void fail(std::string const& message, size_t offset) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    std::string full = message + " [Line: " + std::to_string(line) + " Position: " + std::to_string(column) + "]";
    throw hresult_error(hresults::E_XAMLPARSEFAILED_, widen(full));
  }

  // Positions name the element's '<'.
  size_t at(pugi::xml_node n) const { return static_cast<size_t>(std::max<ptrdiff_t>(0, n.offset_debug() - 1)); }

  // The namespace a prefix stands for at this node.
  std::string namespaceOf(pugi::xml_node n, std::string const& prefix) const {
    // An empty prefix means the default namespace, which is declared by a bare xmlns attribute.
    std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    // The search climbs through element ancestors and the nearest declaration wins; when no
    // ancestor declares the prefix the result is empty.
    for (pugi::xml_node p = n; p && p.type() == pugi::node_element; p = p.parent())
      if (pugi::xml_attribute a = p.attribute(attr.c_str())) return a.value();
    return {};
  }

  // Gathers every attribute named "<p>:Ignorable" on the node or its ancestors whose prefix p maps
  // to the compatibility namespace. The value is split on single spaces and empty pieces are
  // skipped, so "d  mc" gives {d, mc}; tabs do not separate entries.
  std::set<std::string> ignorablePrefixes(pugi::xml_node n) const {
    std::set<std::string> out;
    for (pugi::xml_node p = n; p && p.type() == pugi::node_element; p = p.parent()) {
      for (pugi::xml_attribute a : p.attributes()) {
        std::string name = a.name();
        auto colon = name.find(':');
        if (colon == std::string::npos || name.substr(colon + 1) != "Ignorable") continue;
        if (namespaceOf(p, name.substr(0, colon)) != kCompatibility) continue;
        std::string list = a.value();
        size_t pos = 0;
        while (pos < list.size()) {
          size_t end = list.find(' ', pos);
          if (end == std::string::npos) end = list.size();
          if (end > pos) out.insert(list.substr(pos, end - pos));
          pos = end + 1;
        }
      }
    }
    return out;
  }

  // The split is made at the first colon: "x:Name" gives "x" and "Name", while "Grid.Row" gives an
  // empty prefix and the local name "Grid.Row".
  static void split(std::string const& qname, std::string& prefix, std::string& local) {
    auto colon = qname.find(':');
    if (colon == std::string::npos) {
      prefix.clear();
      local = qname;
    } else {
      prefix = qname.substr(0, colon);
      local = qname.substr(colon + 1);
    }
  }

  // Markup extensions: {ThemeResource Name}, {StaticResource Name}, {x:Null};
  // "{}" escapes a literal brace.
  XamlValue attributeValue(std::string const& raw, pugi::xml_node node) const {
    XamlValue v;
    // "{}{abc}" yields the literal text "{abc}".
    if (raw.rfind("{}", 0) == 0) {
      v.text = widen(raw.substr(2));
      return v;
    }
    // Empty values and values not starting with '{' are plain text.
    if (raw.empty() || raw.front() != '{') {
      v.text = widen(raw);
      return v;
    }
    if (raw.back() != '}') fail("The markup extension '" + raw + "' is not closed.", at(node));
    // The kind runs up to the first space or tab, and the argument is the rest, trimmed at both
    // ends: "{StaticResource  Foo }" gives "StaticResource" and "Foo".
    std::string inner = raw.substr(1, raw.size() - 2);
    auto space = inner.find_first_of(" \t");
    std::string kind = inner.substr(0, space);
    std::string arg = space == std::string::npos ? "" : inner.substr(inner.find_first_not_of(" \t", space));
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();
    // "x:Null" is matched as literal text, without resolving its prefix.
    if (kind == "x:Null") {
      v.isNull = true;
      return v;
    }
    // Both kinds are looked up only among system colour resource names; an unknown key fails.
    if (kind == "ThemeResource" || kind == "StaticResource") {
      if (auto c = SystemColors::FromResourceName(widen(arg))) {
        v.resourceColor = c;
        return v;
      }
      fail("Cannot find a Resource with the Name/Key " + arg + ".", at(node));
    }
    fail("The markup extension '" + kind + "' is not supported.", at(node));
  }

  // Turns a setter's XamlValueError or hresult_error into a parse failure that names
  // Owner.Property at the node's position. A trailing period is added only to the XamlValueError
  // text.
  void assign(XamlSetter const& setter, IInspectable const& target, XamlValue const& value, std::string const& owner,
              std::string const& property, pugi::xml_node node) const {
    try {
      setter(target, value);
    } catch (XamlValueError const& e) {
      fail("Failed to assign to property '" + owner + "." + property + "': " + e.what() + ".", at(node));
    } catch (hresult_error const& e) {
      fail("Failed to assign to property '" + owner + "." + property + "': " + e.what(), at(node));
    }
  }

  // An undefined prefix gets its own message. Any namespace other than presentation fails,
  // including when no default namespace is declared, and the type found must have a create
  // function.
  XamlType const* typeOf(pugi::xml_node n) const {
    std::string prefix, local;
    split(n.name(), prefix, local);
    std::string ns = namespaceOf(n, prefix);
    if (ns.empty() && !prefix.empty()) fail("The prefix '" + prefix + "' is not defined.", at(n));
    if (ns != kPresentation) fail("The type '" + std::string(n.name()) + "' was not found.", at(n));
    XamlType const* t = detail::findXamlType(local);
    if (!t || !t->create) fail("The type '" + local + "' was not found.", at(n));
    return t;
  }

  // A template keeps its one element as markup, with every namespace in
  // scope declared on it, to be loaded anew each time it is used.
  IInspectable dataTemplate(pugi::xml_node n) {
    // Exactly one child element is allowed; text and comment nodes are ignored.
    pugi::xml_node child;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (child) fail("A DataTemplate holds one element.", at(c));
      child = c;
    }
    if (!child) fail("A DataTemplate holds one element.", at(n));
    pugi::xml_document copy;
    pugi::xml_node root = copy.append_copy(child);
    // Copies each xmlns declaration from the template up to the document root, nearest first. A
    // prefix already present on the copy is not overwritten, so inner declarations win.
    for (pugi::xml_node p = n; p && p.type() == pugi::node_element; p = p.parent())
      for (pugi::xml_attribute a : p.attributes()) {
        std::string name = a.name();
        if ((name == "xmlns" || name.rfind("xmlns:", 0) == 0) && !root.attribute(a.name()))
          root.append_attribute(a.name()) = a.value();
      }
    std::ostringstream out;
    // format_raw adds no indentation, so the template's text content is saved unchanged.
    copy.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return DataTemplate(widen(out.str()));
  }

  IInspectable element(pugi::xml_node n) {
    {
      std::string prefix, local;
      split(n.name(), prefix, local);
      // DataTemplate and x:String are handled before typeOf, so they never go through type lookup.
      if (local == "DataTemplate" && namespaceOf(n, prefix) == kPresentation) return dataTemplate(n);
      // x:String: a text item (a ComboBox's entries).
      if (local == "String" && namespaceOf(n, prefix) == kXaml) {
        for (pugi::xml_node c : n.children())
          if (c.type() == pugi::node_element) fail("An x:String holds text only.", at(c));
        // text() gives the element's first text child, which is boxed as a string item.
        return box_value(widen(n.text().get()));
      }
    }
    XamlType const* type = typeOf(n);
    IInspectable obj = type->create();
    // Computed once per element; it includes Ignorable declarations made on ancestors.
    auto ignorable = ignorablePrefixes(n);

    for (pugi::xml_attribute a : n.attributes()) {
      std::string name = a.name();
      // Namespace declarations are not properties.
      if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) continue;
      std::string prefix, local;
      split(name, prefix, local);
      if (!prefix.empty()) {
        std::string ns = namespaceOf(n, prefix);
        // The order matters: ignorable prefixes are skipped before the compatibility and x:
        // checks.
        if (ignorable.count(prefix)) continue;
        if (ns == kCompatibility) continue;
        if (ns == kXaml) {
          if (local == "Name") {
            setName(obj, widen(a.value()), n);
            continue;
          }
          // These x: attributes are accepted and have no effect.
          if (local == "Key" || local == "Uid" || local == "FieldModifier") continue;
          fail("The attribute 'x:" + local + "' is not supported here.", at(n));
        }
        // Every other prefixed attribute fails, including one whose prefix is undefined.
        fail("The property '" + name + "' was not found in type '" + type->name + "'.", at(n));
      }
      // The value is parsed before the property is resolved, so a malformed markup extension fails
      // even on an unknown property.
      XamlValue value = attributeValue(a.value(), n);
      // A dotted attribute such as Grid.Row is an attached property, looked up by its whole
      // Owner.Property text.
      if (auto dot = local.find('.'); dot != std::string::npos) {
        XamlSetter const* setter = detail::findAttachedProperty(local);
        if (!setter)
          fail("The attachable property '" + local.substr(dot + 1) + "' was not found in type '" + local.substr(0, dot) + "'.",
               at(n));
        assign(*setter, obj, value, local.substr(0, dot), local.substr(dot + 1), n);
        continue;
      }
      // A plain Name works like x:Name. It takes value.text, so {x:Null} on a UIElement ends as an
      // empty name and fails.
      if (local == "Name") {
        setName(obj, value.text, n);
        continue;
      }
      if (XamlSetter const* setter = type->findProperty(local)) {
        assign(*setter, obj, value, type->name, local, n);
        continue;
      }
      fail("The property '" + local + "' was not found in type '" + type->name + "'.", at(n));
    }

    // Collects non-blank text nodes plus the text of a TextBlock's Run and LineBreak children, in
    // document order.
    std::string text;
    bool contentSet = false;
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        std::string t = c.value();
        // Blank text nodes are dropped; other nodes are appended untrimmed.
        if (t.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        text += t;
        continue;
      }
      if (c.type() != pugi::node_element) continue;
      std::string prefix, local;
      split(c.name(), prefix, local);
      if (auto dot = local.find('.'); dot != std::string::npos) {
        propertyElement(obj, type, c, local.substr(0, dot), local.substr(dot + 1));
        continue;
      }
      // Inside a TextBlock, a Run adds its Text attribute and then its own text, and a LineBreak
      // adds "\n". <Run Text="a">b</Run><LineBreak/> gives "ab\n".
      if (type->name == "TextBlock" && (local == "Run" || local == "LineBreak")) {
        text += local == "LineBreak" ? "\n" : std::string(c.attribute("Text").value()) + c.text().get();
        continue;
      }
      IInspectable child = element(c);
      contentValue(obj, type, child, c, contentSet);
    }
    if (!text.empty()) {
      // Text between elements keeps its words; surrounding white space goes.
      auto first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
      std::string trimmed = first == std::string::npos ? "" : text.substr(first, last - first + 1);
      std::string const* cp = type->findContentProperty();
      // Text is refused for Panel and Border types, for types with no content property, and when
      // the content property has no simple setter.
      if (!cp || (type->isA("Panel")) || type->isA("Border") || !type->findProperty(*cp))
        fail("The type '" + type->name + "' does not support text content.", at(n));
      XamlValue v;
      v.text = widen(trimmed);
      // Text counts as a second assignment if a child object already set the single-valued content
      // property.
      if (contentSet) fail("The property '" + *cp + "' is set more than once.", at(n));
      assign(*type->findProperty(*cp), obj, v, type->name, *cp, n);
    }
    return obj;
  }

  // A collection content property takes any number of children, appended in order. A single-valued
  // one may be set once per element, tracked through contentSet, which element shares with its
  // text check.
  void contentValue(IInspectable const& obj, XamlType const* type, IInspectable const& child, pugi::xml_node c, bool& contentSet) {
    std::string const* cp = type->findContentProperty();
    if (!cp) fail("The type '" + type->name + "' does not support direct content.", at(c));
    XamlValue v;
    v.object = child;
    if (XamlSetter const* coll = type->findCollection(*cp)) {
      assign(*coll, obj, v, type->name, *cp, c);
      return;
    }
    if (contentSet) fail("The property '" + *cp + "' is set more than once.", at(c));
    contentSet = true;
    assign(*type->findProperty(*cp), obj, v, type->name, *cp, c);
  }

  void propertyElement(IInspectable const& obj, XamlType const* type, pugi::xml_node c, std::string const& owner,
                       std::string const& property) {
    // The owner must be the element's type or one it derives from, per isA; Button.Content inside
    // a Grid fails.
    if (!type->isA(owner)) fail("The property element '" + std::string(c.name()) + "' does not belong to '" + type->name + "'.", at(c));
    std::vector<IInspectable> items;
    std::string text;
    for (pugi::xml_node item : c.children()) {
      if (item.type() == pugi::node_element) items.push_back(element(item));
      else if (item.type() == pugi::node_pcdata || item.type() == pugi::node_cdata) text += item.value();
    }
    // For a collection every child element is appended in order and any text is ignored.
    if (XamlSetter const* coll = type->findCollection(property)) {
      for (auto const& i : items) {
        XamlValue v;
        v.object = i;
        assign(*coll, obj, v, type->name, property, c);
      }
      return;
    }
    XamlSetter const* setter = type->findProperty(property);
    if (!setter) fail("The property '" + property + "' was not found in type '" + type->name + "'.", at(c));
    // A single-valued property takes at most one element; with none, the collected text is
    // assigned, which is empty for an empty property element.
    if (items.size() > 1) fail("The property '" + property + "' is set more than once.", at(c));
    XamlValue v;
    if (items.size() == 1) v.object = items.front();
    else v.text = widen(text);
    assign(*setter, obj, v, type->name, property, c);
  }

  // Names on objects that are not UIElements are silently dropped. Names must be unique across the
  // whole load, checked by a linear scan, and the scope holds weak pointers so it does not keep
  // elements alive.
  void setName(IInspectable const& obj, hstring const& name, pugi::xml_node n) {
    auto e = std::dynamic_pointer_cast<detail::UIElementImpl>(obj.get_shared());
    if (!e) return;
    if (name.empty()) fail("An empty name is not allowed.", at(n));
    for (auto const& [existing, _] : *scope_)
      if (existing == name) fail("The name already exists in the tree: " + narrow(name) + ".", at(n));
    e->name = name;
    scope_->emplace_back(name, e);
  }

  std::string text_;
  std::vector<std::pair<hstring, std::weak_ptr<detail::UIElementImpl>>>* scope_ = nullptr;
};

}  // namespace

// Narrowed to UTF-8 because pugixml parses it as UTF-8, and fail counts columns over those bytes.
IInspectable XamlReader::Load(hstring_view xaml) { return Loader(narrow(xaml)).load(); }

}  // namespace ui
