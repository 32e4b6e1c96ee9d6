// A small reader of the XML that Qt Designer writes: elements, attributes, text and the five
// predefined entities with character references; comments, the declaration and processing
// instructions are skipped. Enough for .ui files, and strict enough to refuse what is broken.
#include "host/ui/ui_description.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include "host/system.h"

namespace host {
namespace {

// A signature given as text has exactly this many characters, one byte each of the 32-bit code.
constexpr std::size_t kSignatureLength = 4;
// Signature characters must lie below this, so that each one fits a single byte of the code.
constexpr unsigned kFirstBeyondAscii = 0x80;
constexpr int kMaxDepth = 64;  // deeper nesting than any description has: refused, not recursed

// One parsed element. It owns its children through unique_ptr, and its names and texts are copies,
// so the tree outlives the XML it was read from. The transparent comparator lets attribute() look
// keys up by string_view.
struct Element {
  std::string name;
  std::map<std::string, std::string, std::less<>> attributes;
  std::string text;  // the text directly inside it
  std::vector<std::unique_ptr<Element>> children;

  // The first child of that name in document order; null when there is none.
  const Element* child(std::string_view child_name) const {
    for (const auto& c : children) {
      if (c->name == child_name) return c.get();
    }
    return nullptr;
  }
  // An absent attribute and an empty one both give an empty view.
  std::string_view attribute(std::string_view key) const {
    const auto found = attributes.find(key);
    return found == attributes.end() ? std::string_view() : std::string_view(found->second);
  }
};

// Encodes a code point as UTF-8 in one to four bytes. For example 0xE9 gives 0xC3 (0xC0 | 0xE9 >>
// 6) then 0xA9 (0x80 | 0x29). Its caller passes only 1 through 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

enum class Base { kDecimal, kDecimalOrHex };

// An integer of type T written in `text` with space around it: decimal digits after an optional
// '-', or (kDecimalOrHex) "0x" or "0X" and hexadecimal digits. None for anything else, or a value
// that T cannot hold.
template <typename T>
std::optional<T> integer_in(std::string_view text, Base base) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // With the prefix, "0x1F" is read as 1F in base 16, giving 31.
  int radix = 10;
  if (base == Base::kDecimalOrHex && text.size() > 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
    if (text.front() == '-') return std::nullopt;  // no sign after the prefix
  }
  T value{};
  // from_chars takes no '+' and no inner space, and takes '-' only for a signed T. So " 42 " gives
  // 42, while "42x" stops early and is refused by the end check below.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The element types of a text and of the numbers a description may hold a property in, each number
// type with the largest value it holds.
bool is_text_type(std::string_view type) {
  return type == "string" || type == "cstring";
}
// "ulonglong" is capped at INT64_MAX because every number is parsed into int64. No lower bound is
// set here, so "-1" passes and each caller checks its own range.
std::optional<std::int64_t> number_type_maximum(std::string_view type) {
  if (type == "number") return INT32_MAX;
  if (type == "uint") return UINT32_MAX;
  if (type == "longlong" || type == "ulonglong") return INT64_MAX;
  return std::nullopt;
}

// The integer in a property's value: a text in decimal or hexadecimal, or a number element.
std::optional<std::int64_t> integer_value(const PropertyValue& value) {
  // Only text may be written in hexadecimal; number elements must be decimal.
  if (is_text_type(value.type)) return integer_in<std::int64_t>(value.text, Base::kDecimalOrHex);
  const std::optional<std::int64_t> maximum = number_type_maximum(value.type);
  if (!maximum) return std::nullopt;
  const std::optional<std::int64_t> number = integer_in<std::int64_t>(value.text, Base::kDecimal);
  // For example "4294967296" in a <uint> is one past UINT32_MAX and is refused.
  if (!number || *number > *maximum) return std::nullopt;
  return number;
}

// Four ASCII characters are packed first-byte-highest: "ABCD" gives 0x41424344. A four-character
// text of digits such as "1234" is therefore taken as characters, not as the number 1234. Any
// other value must be an integer from 0 to UINT32_MAX.
std::optional<std::uint32_t> signature_in(const PropertyValue& value) {
  if (is_text_type(value.type) && value.text.size() == kSignatureLength &&
      std::all_of(value.text.begin(), value.text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < kFirstBeyondAscii; })) {
    std::uint32_t code = 0;
    for (const char c : value.text) code = (code << 8) | static_cast<std::uint8_t>(c);
    return code;
  }
  const std::optional<std::int64_t> number = integer_value(value);
  if (!number || *number < 0 || *number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// Any integer the property holds, as long as it fits in int32, negative values included.
std::optional<std::int32_t> control_number_in(const PropertyValue& value) {
  const std::optional<std::int64_t> number = integer_value(value);
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*number);
}

// A recursive-descent reader over a view of the text, with pos_ as its only cursor. The text must
// outlive the Reader, but not the tree it builds.
class Reader {
 public:
  explicit Reader(std::string_view xml) : xml_(xml) {}

  // The root element; null when the text is not well-formed.
  std::unique_ptr<Element> read_document() {
    // Misc, one root element, misc again, then the end of the text. A second root or text after
    // the root makes the whole document fail.
    if (!skip_misc() || !at("<")) return nullptr;
    auto root = read_element(0);
    if (!root || !skip_misc()) return nullptr;
    return pos_ == xml_.size() ? std::move(root) : nullptr;
  }

 private:
  bool at(std::string_view s) const { return xml_.substr(pos_).starts_with(s); }
  // Moves just past the next `end`; pos_ is left unchanged when there is none.
  bool skip_past(std::string_view end) {
    const std::size_t found = xml_.find(end, pos_);
    if (found == std::string_view::npos) return false;
    pos_ = found + end.size();
    return true;
  }
  void skip_space() {
    while (pos_ < xml_.size() &&
           (xml_[pos_] == ' ' || xml_[pos_] == '\t' || xml_[pos_] == '\n' || xml_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // Space, comments, the declaration and processing instructions between elements; false when one
  // is not closed.
  bool skip_misc() {
    for (;;) {
      skip_space();
      if (at("<!--")) {
        if (!skip_past("-->")) return false;
      } else if (at("<?")) {
        if (!skip_past("?>")) return false;
      } else {
        return true;
      }
    }
  }
  // Any character that is not space or markup punctuation counts as part of a name. XML's stricter
  // name rules are not applied, so "a:b" and bytes beyond ASCII pass.
  static bool name_char(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '>' && c != '/' && c != '=' &&
           c != '<' && c != '"' && c != '\'';
  }
  std::string read_name() {
    const std::size_t start = pos_;
    while (pos_ < xml_.size() && name_char(xml_[pos_])) ++pos_;
    return std::string(xml_.substr(start, pos_ - start));
  }
  // Text up to `stop` with its references replaced; false on a bad reference.
  bool read_text(char stop, std::string& out) {
    // A reference ends at the next ';' anywhere ahead. An unknown name or a missing ';' fails the
    // whole document.
    while (pos_ < xml_.size() && xml_[pos_] != stop) {
      if (xml_[pos_] != '&') {
        out += xml_[pos_++];
        continue;
      }
      const std::size_t end = xml_.find(';', pos_);
      if (end == std::string_view::npos) return false;
      const std::string_view entity = xml_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      if (entity == "amp") {
        out += '&';
      } else if (entity == "lt") {
        out += '<';
      } else if (entity == "gt") {
        out += '>';
      } else if (entity == "quot") {
        out += '"';
      } else if (entity == "apos") {
        out += '\'';
      } else if (entity.size() > 1 && entity[0] == '#') {
        // Only a lowercase 'x' marks hex. "&#x41;" gives 0x41, but "&#X41;" leaves "X41", which
        // from_chars refuses.
        const bool hex = entity[1] == 'x';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // Code 0 and anything above 0x10FFFF are refused, so append_utf8 never sees them.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || code == 0 ||
            code > 0x10FFFF) {
          return false;
        }
        append_utf8(out, code);
      } else {
        return false;
      }
    }
    return true;
  }

  // Depth is checked before reading, so a file nested past kMaxDepth is refused rather than
  // overflowing the stack.
  std::unique_ptr<Element> read_element(int depth) {
    if (depth > kMaxDepth || !at("<")) return nullptr;
    ++pos_;
    auto element = std::make_unique<Element>();
    element->name = read_name();
    // "<>" or "< a" has no name directly after '<' and is refused.
    if (element->name.empty()) return nullptr;
    for (;;) {
      skip_space();
      if (at("/>")) {
        pos_ += 2;
        return element;
      }
      if (at(">")) {
        ++pos_;
        break;
      }
      std::string key = read_name();
      skip_space();
      if (key.empty() || !at("=")) return nullptr;
      ++pos_;
      skip_space();
      if (pos_ >= xml_.size() || (xml_[pos_] != '"' && xml_[pos_] != '\'')) return nullptr;
      const char quote = xml_[pos_++];
      std::string value;
      // read_text stops at the closing quote or at the end of the text; reaching the end means the
      // quote was never closed.
      if (!read_text(quote, value) || pos_ >= xml_.size()) return nullptr;
      ++pos_;
      // Of duplicate attributes, the last one wins.
      element->attributes.insert_or_assign(std::move(key), std::move(value));
    }
    // Content: text, children, comments, CDATA, up to the end tag.
    for (;;) {
      if (pos_ >= xml_.size()) return nullptr;
      if (at("</")) {
        pos_ += 2;
        // The end tag must repeat the start tag's name exactly, so "<a></b>" fails.
        if (read_name() != element->name) return nullptr;
        skip_space();
        if (!at(">")) return nullptr;
        ++pos_;
        return element;
      }
      if (at("<!--")) {
        if (!skip_past("-->")) return nullptr;
      } else if (at("<![CDATA[")) {
        // 9 is the length of "<![CDATA[". After skip_past, pos_ sits just beyond "]]>", so pos_ -
        // 3 is where the content ends. CDATA is kept raw, with no references replaced.
        const std::size_t start = pos_ + 9;
        if (!skip_past("]]>")) return nullptr;
        element->text += xml_.substr(start, pos_ - 3 - start);
      } else if (at("<?")) {
        if (!skip_past("?>")) return nullptr;
      } else if (at("<")) {
        auto child = read_element(depth + 1);
        if (!child) return nullptr;
        element->children.push_back(std::move(child));
      } else if (!read_text('<', element->text)) {
        return nullptr;
      }
    }
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
};

// The value of a property: its one element, e.g. <string>, <number> or <rect>.
std::optional<PropertyValue> value_of(const Element* property) {
  // Only the first child counts, with its text untrimmed. <property
  // name="x"><number>5</number></property> gives {"number", "5"}.
  if (property == nullptr || property->children.empty()) return std::nullopt;
  const Element& value = *property->children.front();
  return PropertyValue{value.name, value.text};
}

// Only direct children are searched, and the first match wins.
const Element* property(const Element& widget, std::string_view name) {
  for (const auto& c : widget.children) {
    if (c->name == "property" && c->attribute("name") == name) return c.get();
  }
  return nullptr;
}

// Decimal only, and refused when the value does not fit in int.
std::optional<int> number_in(const Element* value) {
  if (value == nullptr) return std::nullopt;
  return integer_in<int>(value->text, Base::kDecimal);
}

// Only a <number> child is read; a <string> holding digits gives none.
std::optional<int> number_property(const Element& widget, std::string_view name) {
  const Element* p = property(widget, name);
  return p == nullptr ? std::nullopt : number_in(p->child("number"));
}

// An empty <string/> gives "", which differs from no property at all.
std::optional<std::string> string_property(const Element& widget, std::string_view name) {
  const Element* p = property(widget, name);
  const Element* s = p == nullptr ? nullptr : p->child("string");
  if (s == nullptr) return std::nullopt;
  return s->text;
}

// Walks the tree depth-first in document order. Only descendants are examined, not `element`
// itself, and the walk goes on into label and bar widgets too. A missing property keeps
// UiControl's own default.
void collect_controls(const Element& element, std::vector<UiControl>& controls, int depth) {
  if (depth > kMaxDepth) return;
  for (const auto& c : element.children) {
    if (c->name == "widget") {
      const std::string_view type = c->attribute("class");
      if (type == "QLabel" || type == "QProgressBar") {
        UiControl control;
        control.kind = type == "QLabel" ? UiControl::Kind::kLabel : UiControl::Kind::kProgressBar;
        control.name = std::string(c->attribute("name"));
        // The id is none unless both properties are present and valid.
        control.id = control_id(value_of(property(*c, kControlSignatureProperty)),
                                value_of(property(*c, kControlNumberProperty)));
        control.text = string_property(*c, "text").value_or("");
        control.minimum = number_property(*c, "minimum").value_or(control.minimum);
        control.maximum = number_property(*c, "maximum").value_or(control.maximum);
        control.value = number_property(*c, "value").value_or(control.value);
        controls.push_back(std::move(control));
      }
    }
    collect_controls(*c, controls, depth + 1);
  }
}

// Preorder search that includes `element` itself; the first match in document order wins.
const Element* find_widget(const Element& element, std::string_view name, int depth) {
  if (depth > kMaxDepth) return nullptr;
  if (element.name == "widget" && element.attribute("name") == name) return &element;
  for (const auto& c : element.children) {
    if (const Element* found = find_widget(*c, name, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

std::optional<ControlId> control_id(std::optional<PropertyValue> signature,
                                    std::optional<PropertyValue> number) {
  if (!signature || !number) return std::nullopt;
  const std::optional<std::uint32_t> code = signature_in(*signature);
  const std::optional<std::int32_t> id = control_number_in(*number);
  if (!code || !id) return std::nullopt;
  return ControlId{*code, *id};
}

std::optional<UiWindow> read_ui_window(std::string_view xml, std::string_view window_name) {
  const std::unique_ptr<Element> root = Reader(xml).read_document();
  // The document's root element must be named "ui".
  if (!root || root->name != "ui") return std::nullopt;
  const Element* widget = find_widget(*root, window_name, 0);
  if (widget == nullptr) return std::nullopt;

  UiWindow window;
  window.name = std::string(window_name);
  window.title = string_property(*widget, "windowTitle").value_or("");
  // geometry is read after minimumSize, so where both give a width or a height, geometry's value
  // stays. Each of the two is taken on its own.
  for (const char* size_property : {"minimumSize", "geometry"}) {
    const Element* p = property(*widget, size_property);
    // A <rect> child is preferred, and <size> is used only when there is no <rect>.
    const Element* box = p == nullptr ? nullptr : p->child(p->child("rect") ? "rect" : "size");
    if (box == nullptr) continue;
    if (const auto w = number_in(box->child("width"))) window.width = *w;
    if (const auto h = number_in(box->child("height"))) window.height = *h;
  }
  // Only the first direct <layout> child counts; absent margins keep UiWindow's defaults.
  if (const Element* layout = widget->child("layout")) {
    window.left_margin = number_property(*layout, "leftMargin").value_or(window.left_margin);
    window.top_margin = number_property(*layout, "topMargin").value_or(window.top_margin);
    window.right_margin = number_property(*layout, "rightMargin").value_or(window.right_margin);
    window.bottom_margin = number_property(*layout, "bottomMargin").value_or(window.bottom_margin);
    window.spacing = number_property(*layout, "spacing").value_or(window.spacing);
  }
  collect_controls(*widget, window.controls, 0);
  return window;
}

// The path is the directory, a separator, the file and ".ui". Reading stops as soon as another
// chunk would pass kMaxDescriptionBytes. Only a read that reached the end of the file without an
// error goes on to be parsed.
std::optional<UiWindow> read_ui_window_file(std::string_view directory, std::string_view file,
                                            std::string_view window_name) {
  std::FILE* stream = open_file(description_path(directory, file).c_str(), false);
  if (stream == nullptr) return std::nullopt;
  std::string xml;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0 &&
         xml.size() + got <= kMaxDescriptionBytes) {
    xml.append(chunk, got);
  }
  const bool whole = std::feof(stream) != 0 && std::ferror(stream) == 0;
  std::fclose(stream);
  if (!whole) return std::nullopt;
  return read_ui_window(xml, window_name);
}

}  // namespace host
