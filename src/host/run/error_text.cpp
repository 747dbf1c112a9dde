/*
 * Escapes and shortens text for messages, and writes the error lines themselves.
 */
#include "host/run/error_text.h"

#include <cstdio>

namespace korve::host {

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and print with extra hex
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            // Backslash, x, two digits and the closing NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

int fail(const std::string& reason) {
    const std::string line = "korve: " + printableText(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return failureStatus;
}

// The dots come on top of the limit: 41 characters become 43.
std::string shortWord(std::string_view word) {
    constexpr std::size_t longest = 40;
    if (word.size() <= longest) return std::string(word);
    return std::string(word.substr(0, longest)) + "...";
}

}  // namespace korve::host
