/*
 * Produces the XML text and the parsed URL of a media server's resource on first demand and keeps
 * them. ElementText::text calls serialize once, which scans the raw XML for namespace prefixes and
 * adds the declarations it lacks to the first start tag. ResourceUrl caches its parse in the same
 * manner. Until then both hold only references into the server's document, which must stay alive.
 */
#include "app/model/MediaRes.h"

#include "platform/xml/Escape.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Prefixes that media servers use in DIDL-Lite and declare once on the root element, which a
// serialised item or res does not carry along.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kWellKnownNamespaces{{
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"upnp", "urn:schemas-upnp-org:metadata-1-0/upnp/"},
    {"dlna", "urn:schemas-dlna-org:metadata-1-0/"},
    {"sec", "http://www.sec.co.kr/"},
    {"pv", "http://www.pv.com/pvns/"},
}};

bool isNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/' || c == '=';
}

// "dc:title" notes "dc", once however often it occurs, since declaring it twice would break the
// XML. "xmlns:dc" is itself a declaration and not a use.
void notePrefix(std::string_view name, std::vector<std::string_view>& prefixes) {
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return;
  auto prefix = name.substr(0, colon);
  if (prefix == "xmlns" || prefix == "xml") return;
  if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(prefix);
}

// The namespace prefixes of every element and attribute name in serialised XML, and where the first
// start tag ends. Text is escaped in serialised XML, so "<" only opens markup; CDATA, comments and
// processing instructions are stepped over.
std::vector<std::string_view> usedPrefixes(std::string_view text, size_t& firstTagEnd) {
  // The prefixes are views into `text`, so the caller must leave it unchanged while using them.
  std::vector<std::string_view> prefixes;
  firstTagEnd = std::string_view::npos;
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    // Tested before the general "!" case, because character data may itself contain "<" and ">".
    // If the end is missing, `at` becomes npos and the loop stops.
    if (text.substr(at, 9) == "<![CDATA[") {
      at = text.find("]]>", at);
      continue;
    }
    if (at + 1 < text.size() && (text[at + 1] == '/' || text[at + 1] == '!' || text[at + 1] == '?')) {
      at = text.find('>', at);
      continue;
    }
    size_t i = at + 1;
    size_t nameStart = i;
    while (i < text.size() && !isNameEnd(text[i])) ++i;
    notePrefix(text.substr(nameStart, i - nameStart), prefixes);
    while (i < text.size() && text[i] != '>') {
      // Quoted values are jumped over whole, as they may hold ">" or a colon that belongs to no
      // name.
      if (text[i] == '"' || text[i] == '\'') {
        i = text.find(text[i], i + 1);
        if (i == std::string_view::npos) return prefixes;
        ++i;
        continue;
      }
      if (isNameEnd(text[i])) {
        ++i;
        continue;
      }
      nameStart = i;
      while (i < text.size() && !isNameEnd(text[i])) ++i;
      notePrefix(text.substr(nameStart, i - nameStart), prefixes);
    }
    if (firstTagEnd == std::string_view::npos) {
      // The place where attributes can be added: index 4 both for "<res>" and for "<res/>", where
      // it lies before the slash.
      firstTagEnd = (i > at && text[i - 1] == '/') ? i - 1 : i;
    }
    at = i;
  }
  return prefixes;
}

}  // namespace

// Threads that arrive during the first call wait for it; the string is never replaced, so the
// reference stays good as long as this object.
const std::string& ElementText::text() const {
  std::call_once(once_, [this] { text_ = std::make_unique<const std::string>(serialize(element_, context_)); });
  return *text_;
}

const foundation::Url& ResourceUrl::get() const {
  static const foundation::Url kNone;
  // A text that fails to parse is not tried again; later calls get the shared empty URL.
  std::call_once(once_, [this] {
    if (auto url = foundation::Url::parse(text_)) url_ = std::make_unique<const foundation::Url>(std::move(*url));
  });
  return url_ ? *url_ : kNone;
}

std::string ElementText::serialize(xml::Element element, xml::Element context) {
  std::string text = element.outerXml();
  size_t tagEnd = 0;
  auto prefixes = usedPrefixes(text, tagEnd);
  if (tagEnd == std::string_view::npos || tagEnd > text.size()) return text;

  std::string declarations;
  for (auto prefix : prefixes) {
    std::string attribute = "xmlns:" + std::string(prefix);
    // The element's own declaration stands, as a second attribute of the same name would be
    // malformed.
    if (element.attribute(attribute)) continue;
    std::optional<std::string_view> uri = context.attribute(attribute);
    if (!uri) {
      // The table comes after the context, so a server that binds a usual prefix to another URI
      // keeps its meaning.
      auto known = std::find_if(kWellKnownNamespaces.begin(), kWellKnownNamespaces.end(),
                                [&](const auto& entry) { return entry.first == prefix; });
      if (known != kWellKnownNamespaces.end()) uri = known->second;
    }
    if (!uri) continue;  // declared further up in the server's answer under a name we do not know
    declarations += ' ';
    declarations += attribute;
    declarations += "=\"";
    declarations += xml::escape(*uri);
    declarations += '"';
  }
  // Done after the loop, because inserting invalidates the views in `prefixes`.
  text.insert(tagEnd, declarations);
  return text;
}

// The item serves as the context in which the res element's prefixes are looked up.
MediaRes::MediaRes(std::string mimeType, std::string_view url, bool isConverted,
                   std::optional<graphics::Size> resolution, std::optional<std::string_view> duration,
                   xml::Element element, xml::Element item)
    : mimeType(std::move(mimeType)),
      mediaUrl(url),
      isConverted(isConverted),
      resolution(resolution),
      duration(duration),
      xml_(element, item) {}
