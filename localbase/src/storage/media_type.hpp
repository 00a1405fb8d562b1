#pragma once

// Content types of stored objects. A type is checked as a whole before it is stored or allowed
// (a type that is only partly read lets "image/jpeg;x=,text/html" pass as an image), and what an
// object answer may do in a browser follows from it. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace localbase::storage {

struct MediaType {
  std::string text;     // as given, without surrounding blanks
  std::string essence;  // "type/subtype", lower-case
};

// A media type: type "/" subtype, each a token, then parameters `; name=value` whose values are
// tokens or quoted strings; visible ASCII only. nullopt for anything else.
std::optional<MediaType> parse_media_type(std::string_view text);

// True when a browser shows an object of this type as plain media or text, never as a page or
// script of the object's origin; other types are answered as downloads.
bool renders_inert(std::string_view essence);

}  // namespace localbase::storage
