// A Latin-1 locale for tests, made with localedef (Debian's locales package has its sources)
// into a scratch folder: a program finds it with LOCPATH set to the folder and LANG to its name.
#pragma once

#include <string>

namespace korve::test {

struct MadeLocale {
    std::string folder;  // for LOCPATH
    std::string name;    // for LANG
};

// Made once for the test program; nullptr where localedef or the locale sources are missing.
const MadeLocale* latin1Locale();

}  // namespace korve::test
