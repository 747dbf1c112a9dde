/*
 * Runs localedef on the first call and keeps the outcome, failure included, in a static that also
 * holds the scratch folder, so a returned pointer stays good until the program exits.
 */
#include "support/locales.h"

#include <memory>

#include "support/tools.h"

namespace korve::test {

const MadeLocale* latin1Locale() {
    struct Made {
        TempDir dir;
        MadeLocale locale;
        bool ok = false;
    };
    static const std::unique_ptr<Made> made = [] {
        auto m = std::make_unique<Made>();
        m->locale = {m->dir.path().string(), "en_US.ISO-8859-1"};
        m->ok = runCommand("localedef -i en_US -f ISO-8859-1 '" + m->locale.folder + "/" + m->locale.name +
                           "' >/dev/null 2>&1")
                    .status == 0;
        return m;
    }();
    return made->ok ? &made->locale : nullptr;
}

}  // namespace korve::test
