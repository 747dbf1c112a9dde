// Which rows of the machine's 80x25 screen a terminal shows: all of them on 25 lines or more,
// and on 24 lines all but one, chosen so that nothing that matters is lost.
#pragma once

#include <optional>

#include "platform/text_screen.h"

namespace korve::host {

// The terminal lines the machine's screen needs at least: one row of it may be left out.
inline constexpr int fewestShownRows = platform::TextScreen::rows - 1;

class ShownRows {
public:
    // The row left out (0-based), or none.
    std::optional<int> leftOut() const { return leftOut_; }
    int count() const { return leftOut_ ? platform::TextScreen::rows - 1 : platform::TextScreen::rows; }
    // The terminal line that shows a machine row, or none for the row left out.
    std::optional<int> lineOf(int row) const;

    // For a terminal of LINES lines: every row where they suffice; on fewer a row that holds
    // nothing at the moment (the last of the main screen first, then the first, then from
    // the top), never the cursor's; where every row holds something, the first row, or the
    // last of the main screen when the cursor is on the first. The status line always shows.
    static ShownRows of(const platform::TextScreen& screen, int lines);

    bool operator==(const ShownRows&) const = default;

private:
    std::optional<int> leftOut_;
};

}  // namespace korve::host
