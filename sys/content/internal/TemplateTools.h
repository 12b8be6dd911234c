// What local template management reads from the template tools, apart from
// running them, so that the readers can be fed any bytes: the listing lines
// of krpkgls, the cache lines of krlscache and the package lines of rpm -qa.
// Also the node's TEMPLATE directory, which the readers and the template
// management look up, the check of template names and versions before they
// reach a tool's vector or a node path, the check of a configuration
// record's texts before they reach a configuration file or krpkgcreat's
// input, and the table that turns a tool's output into a code.
#pragma once

#include "sys/content/KRATEMSystem.h"

#include <set>
#include <string>
#include <vector>

namespace krasys_content {

// The node's TEMPLATE directory; false when the node configuration or the
// key is missing.
bool nodeTemplateDir(std::string& directory);

// The words of text, split at blanks, tabs and newlines.
std::vector<std::string> words(const std::string& text);

// One path component of [A-Za-z0-9._+~-] (a version may also hold ":")
// that starts with neither "-" nor "."; an empty version is no version.
bool isTemplateName(const std::string& name);
bool isTemplateVersion(const std::string& version);
// 0 when the template's name and version pass; else code with
// "invalid template '%s'".
int checkTemplate(const KRATemplate& tmpl, int code);

// An action text that reads back whole when written between "{" and "}":
// no line of it starts with "%" (a section line), and its braces neither
// close before its end nor stay open after it.
bool isWholeAction(const std::string& body);
// -53 with "invalid '<what>' : <value>": content a configuration cannot hold.
int invalidField(const char* what, const std::string& value);
// 0 when every text of the record reads back from the configuration file
// as the record holds it, else invalidField for the first that would not:
// a text holding a line feed or a carriage return, a text that starts a
// line with "%" (it would read as a section), or an action text with a line
// that starts with "%" or braces that close before its end or stay open.
int checkConfigLines(const KRATemplateConfigInfo& config);

// The code of the first text of the tool table that the output holds
// ("Use -f/--force option" -5, "failed dependencies" -6, "already
// installed" -7), else miss.
int templateToolError(const std::string& output, int miss);

// One krpkgls line: the template name and its version marks. Each version
// whose configuration below the node's TEMPLATE reads and is valid is kept;
// the configuration of the smallest mark makes the entry "os" (cached) or
// "app" and gives its description. The entry is appended when its type is
// in pkgType; a line without a name adds nothing.
void addListedTemplate(const std::string& line, int pkgType, const std::string& templateDir,
                       std::vector<KRAPackageInfo>& list);

// One krlscache line.
void addCacheLine(const std::string& line, std::vector<KRAVEFilesCache>& caches);

// The packages of the listed templates whose configurations read that are
// not installed, each split by KRATEMSystem::parsePackageName.
void addLostPackages(const std::vector<KRAPackageInfo>& listed,
                     const std::set<std::string>& installed, std::vector<PackageVersion>& lost);

} // namespace krasys_content
