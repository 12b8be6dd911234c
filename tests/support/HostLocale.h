// The locale a host program sets, for the checks that the libraries write and
// read numbers as the C locale does whatever locale the program that links
// them has chosen. The comma locale is a real one, compiled by the test
// itself: the machine's locales are never changed.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kratest {

// How the program set its locale: not at all (the C locale), with
// setlocale(LC_ALL, name), or with std::locale::global(std::locale(name)),
// which sets the C library's locale as well and every C++ stream made after.
enum class HostLocaleBy { kNone, kSetlocale, kCppGlobal };

// The comma locale's name: de_DE.UTF-8, with a comma before the fraction
// and a dot between thousands. localedef compiles it once per test program
// into a temporary folder. Empty, with the test failed and told why, when it
// cannot be made. A case that sets the locale in a child it forks calls it
// first: a child that ends with _exit would leave a folder of its own.
const std::string& commaLocale();

// Sets the program's locale as a host program would while it lives, then
// the C locale again (for the C library and C++ both). LOCPATH names the
// compiled locale only while it is being set. ok() is false, the test
// failed and told why, when the locale could not be set.
class HostLocale {
public:
    explicit HostLocale(HostLocaleBy by);
    ~HostLocale();
    HostLocale(const HostLocale&) = delete;
    HostLocale& operator=(const HostLocale&) = delete;
    bool ok() const { return m_ok; }

private:
    HostLocaleBy m_by;
    bool m_ok = false;
};

// The three ways, for a case run under each (INSTANTIATE_TEST_SUITE_P(Host,
// Suite, kratest::kHostLocales, kratest::hostLocaleName)).
const auto kHostLocales =
    testing::Values(HostLocaleBy::kNone, HostLocaleBy::kSetlocale, HostLocaleBy::kCppGlobal);
std::string hostLocaleName(const testing::TestParamInfo<HostLocaleBy>& info);
// How a failed case names its locale.
void PrintTo(HostLocaleBy by, std::ostream* out);

} // namespace kratest
