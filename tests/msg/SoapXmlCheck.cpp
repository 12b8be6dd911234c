// Runs xmllint on a temporary file with an argument vector (no shell).

#include "msg/SoapXmlCheck.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace soaptest {

// Writes text to a file in a temporary directory and runs xmllint --noout on it in a forked child,
// with the child's stdout and stderr sent to an errors file; any setup failure returns false.
bool isWellFormedXml(const std::string& text, std::string* diagnostics)
{
    kratest::TempDir dir;
    const std::string input = dir.file("doc.xml");
    const std::string errors = dir.file("errors.txt");
    if (!kratest::writeFile(input, text))
        return false;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDERR_FILENO);
            dup2(fd, STDOUT_FILENO);
        }
        // execlp looks xmllint up only on this fixed PATH.
        setenv("PATH", kratest::kSystemPath, 1);
        execlp("xmllint", "xmllint", "--noout", input.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails: the child leaves at once, and 127 fails the check.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    // xmllint reports namespace errors but still exits with 0: any output fails.
    const std::string output = kratest::readFile(errors);
    if (diagnostics)
        *diagnostics = output;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.empty();
}

std::string adoptText(char* text)
{
    // A null buffer gives an empty string and nothing to free.
    if (!text)
        return std::string();
    std::string result(text);
    free(text);
    return result;
}

} // namespace soaptest
