// The configuration file of one version of a template on the node: a
// line-oriented text of "%" sections (name, whether it is a cached
// operating-system template, packages, compatible template sets, package
// manager parameters and the shell actions around installation). TEMConfig
// reads such a file, or the same text from a string, into a
// KRATemplateConfigInfo, validates it, writes a record back as text and
// merges a record into the stored file.
//
// Results are 0 or a negative code, with the reason as the last error text:
//   -51 the file cannot be opened or read
//   -52 no path: the node configuration or its TEMPLATE is missing, or a
//       name, basedir or mark that is not one plain path component
//   -53 invalid content
//   -54 the file cannot be written or replaced
// A failed parse leaves the record partly filled: copy it out only on success.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRATemplateConfigInfo.h"

#include <iosfwd>
#include <string>

class KRA_EXPORT TEMConfig {
public:
    TEMConfig() = default;
    explicit TEMConfig(const KRATemplateConfigInfo& configInfo) : m_config(configInfo) {}

    // TEMPLATE "/" name "/conf/" name ".conf." mark (".xml." when variant is
    // non-zero); a null or empty mark is "00000000". -52 without a TEMPLATE,
    // for a name that is not one path component, or a mark that is neither
    // empty nor eight digits.
    static int constructConfPath(const std::string& name, const char* mark, std::string& path,
                                 int variant);
    // The same below a TEMPLATE directory already at hand (-52 when empty),
    // for readers of many versions.
    static int constructConfPath(const std::string& directory, const std::string& name,
                                 const char* mark, std::string& path, int variant);
    // The ".conf." path of the held record's basedir and mark.
    int constructConfPath(std::string& path) const;

    int read(const std::string& path);
    int read(const std::string& name, const char* mark);
    // The whole hosting-panel (".xml.") file of the version into text.
    static int readQlixConfig(const std::string& name, const char* mark, std::string& text);
    int readFromStr(const std::string& text);
    // The ".conf." path can be built and the file exists.
    static bool isExisted(const std::string& name, const char* mark);

    // Reads lines of any length to the end of the stream, then validates.
    int parse(std::istream& stream);
    // One line (without its newline) in the given parser state.
    int setConfParameter(int& state, const std::string& line);
    int isValid();
    // Always 0.
    int construct(std::ostream& stream) const;
    // Merges the held record into the stored file of the same basedir and
    // mark and replaces that file whole; on any failure it stays as it was.
    // A text that would not read back as the record holds it (a line break,
    // a line started with "%", an action whose braces do not balance) is
    // invalid content.
    int set();

    // Removes trailing blanks, newlines and tabs.
    static void strip_right_spaces(std::string& text);

    const KRATemplateConfigInfo& getConfigInfo() const { return m_config; }
    KRATemplateConfigInfo& getConfigInfo() { return m_config; }

private:
    enum class Filling { kNone, kPreinstall, kPostinstall };

    void setSection(int& state, const std::string& line);
    int addPackage(const std::string& rest, bool disabled);
    void addParameter(const std::string& rest);
    void addFirstPackages(const std::string& words);
    void startFunction(int& state, Filling which);
    int addBodyLine(int& state, const std::string& line, const std::string& rest);
    std::string* fillingText();
    void endBody();

    KRATemplateConfigInfo m_config;
    // The function body being read: its state belongs to this object's parse.
    int m_braces = 0;
    Filling m_filling = Filling::kNone;
};
