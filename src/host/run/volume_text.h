// Names that come from a volume, made safe for the user's terminal and for a line a script
// splits at tabs: nothing in them can move the cursor, change colours, end a line or a field,
// or turn text around.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korve::host {

// A long name's UCS-2 characters as UTF-8. Control characters (C0, DEL, C1), the line and
// paragraph separators, the characters that change the direction of text or that take no
// room, an unpaired surrogate and the non-characters FFFEh and FFFFh are written \uXXXX,
// a backslash \\ and a slash \x2F, so that the text stays one field and one path step.
std::string volumeText(std::u16string_view name);

// An 8.3 name as it is typed: the name's blanks dropped, a dot before an extension. Bytes
// outside printable ASCII are written \xNN, a backslash \\.
std::string shortNameText(std::span<const std::uint8_t> name11);

}  // namespace korve::host
