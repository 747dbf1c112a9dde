#include "host/run/undo_run.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "host/journal/journal.h"
#include "host/run/error_text.h"

namespace korve::host {

namespace {

void show(std::FILE* out, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::fputs((printableText(line) + "\n").c_str(), out);
    std::fflush(out);
}

// The line typed at the question, up to its end or the end of the input.
std::string answerLine(int in) {
    std::string line;
    for (char c; line.size() < 256;) {
        const ssize_t n = ::read(in, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

// "y" or "yes", in either case, blanks around it allowed; anything else is no.
bool isYes(std::string answer) {
    const auto first = answer.find_first_not_of(" \t\r");
    if (first == std::string::npos) return false;
    answer = answer.substr(first, answer.find_last_not_of(" \t\r") + 1 - first);
    for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer == "y" || answer == "yes";
}

}  // namespace

int runUndo(const Options& options, UndoTerminal terminal) {
    const std::string& journal = *options.undoPath;
    auto prepared = prepareUndo(journal, options.force);
    if (auto* error = std::get_if<std::string>(&prepared)) return fail(*error);
    PreparedUndo& undo = *std::get<std::unique_ptr<PreparedUndo>>(prepared);

    // What will be written, and where, before anything is: a journal names the files it
    // writes into, and only the user can tell whether those are the ones meant.
    const std::vector<std::string> summary = undo.summary();
    if (!summary.empty()) {
        show(terminal.out, summary);
        if (!options.yes) {
            if (::isatty(terminal.in) == 0)
                return fail(journal + ": nothing was restored: --undo asks before it writes, and its input is no "
                                        "terminal (--yes answers for a script)");
            std::fputs("Put these sectors back (y or n)? ", terminal.out);
            std::fflush(terminal.out);
            if (!isYes(answerLine(terminal.in))) return fail(journal + ": nothing was restored (not confirmed)");
        }
    }
    auto done = undo.putBack();
    if (auto* error = std::get_if<std::string>(&done)) return fail(*error);
    show(terminal.out, std::get<std::vector<std::string>>(done));
    return 0;
}

}  // namespace korve::host
