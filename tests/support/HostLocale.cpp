#include "support/HostLocale.h"

#include "support/TestSupport.h"

#include "common/HWExec.h"

#include <locale.h>
#include <stdlib.h>

#include <locale>

namespace kratest {

namespace {

constexpr char kCommaLocale[] = "de_DE.UTF-8";

// The folder holding the compiled locale, or why there is none.
struct Compiled {
    Compiled();
    TempDir folder;
    std::string failure;
};

Compiled::Compiled()
{
    if (folder.path().empty()) {
        failure = "no temporary folder for the compiled locale";
        return;
    }
    const std::string target = folder.file(kCommaLocale);
    const char* argv[] = {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(),
                          nullptr};
    HWExec localedef;
    std::string said;
    int status = -1;
    if (localedef.exec(GenExec::STREAM_ERR, argv, nullptr) == 0) {
        while (const char* line = localedef.gets(GenExec::STREAM_ERR))
            said += std::string(line) + "\n";
        status = localedef.wait();
    }
    if (status != 0)
        failure = "localedef -i de_DE -f UTF-8 failed (status " + std::to_string(status) +
                  "; the definitions come with Debian's locales package): " + said;
}

const Compiled& compiled()
{
    static const Compiled made;
    return made;
}

// LOCPATH names the compiled locale while it lives, so that the programs a
// test starts meanwhile see the machine's locales as ever.
class LocalePath {
public:
    LocalePath()
    {
        const char* old = getenv("LOCPATH");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("LOCPATH", compiled().folder.path().c_str(), 1);
    }
    ~LocalePath()
    {
        if (m_had)
            setenv("LOCPATH", m_old.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace

// glibc's newlocale (which std::locale's constructor calls) loses the copy
// of LOCPATH it makes, some thirty bytes a call; nothing of the libraries'.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}

const std::string& commaLocale()
{
    static const std::string none;
    static const std::string name = kCommaLocale;
    if (!compiled().failure.empty()) {
        ADD_FAILURE() << "the comma locale cannot be made: " << compiled().failure;
        return none;
    }
    return name;
}

HostLocale::HostLocale(HostLocaleBy by) : m_by(by)
{
    if (by == HostLocaleBy::kNone) {
        m_ok = true;
        return;
    }
    const std::string& name = commaLocale();
    if (name.empty())
        return;
    LocalePath path;
    // The C library's first: std::locale would throw where this fails.
    if (!setlocale(LC_ALL, name.c_str())) {
        ADD_FAILURE() << "the compiled locale " << name << " in " << compiled().folder.path()
                      << " does not load";
        return;
    }
    if (by == HostLocaleBy::kCppGlobal)
        std::locale::global(std::locale(name.c_str()));
    m_ok = true;
}

HostLocale::~HostLocale()
{
    if (m_by == HostLocaleBy::kCppGlobal)
        std::locale::global(std::locale::classic());
    setlocale(LC_ALL, "C");
}

std::string hostLocaleName(const testing::TestParamInfo<HostLocaleBy>& info)
{
    switch (info.param) {
    case HostLocaleBy::kNone: return "C";
    case HostLocaleBy::kSetlocale: return "Setlocale";
    case HostLocaleBy::kCppGlobal: return "CppGlobal";
    }
    return "Unknown";
}

void PrintTo(HostLocaleBy by, std::ostream* out)
{
    *out << hostLocaleName(testing::TestParamInfo<HostLocaleBy>(by, 0));
}

} // namespace kratest
