// Replays fuzz inputs without libFuzzer: each argument is an input file or a
// folder of them, and every input goes once through the target's
// LLVMFuzzerTestOneInput, after LLVMFuzzerInitialize when the target has one.
// Linked with each target into the sanitizer test build, so the committed
// corpora are replayed there without a second, clang-instrumented build of
// the libraries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak: most targets define no initialisation.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

// An empty input still comes with a valid pointer, as from libFuzzer.
const uint8_t kNothing = 0;

// The whole file in a buffer of exactly its size, so the sanitizer sees a
// read past its end as it would in libFuzzer's copy.
int readFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    std::vector<uint8_t> exact(static_cast<size_t>(info.st_size));
    size_t done = 0;
    ssize_t got = 0;
    while (done < exact.size() && (got = read(fd, exact.data() + done, exact.size() - done)) > 0)
        done += static_cast<size_t>(got);
    close(fd);
    if (done != exact.size())
        return -1;
    bytes.swap(exact);
    return 0;
}

// The regular files of a folder, by name, so every replay runs them in the
// same order; a path that is no folder stands for itself.
int listInputs(const std::string& path, std::vector<std::string>& inputs)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return -1;
    if (!S_ISDIR(info.st_mode)) {
        inputs.push_back(path);
        return 0;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        std::string file = path + "/" + entry->d_name;
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(file);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    inputs.insert(inputs.end(), names.begin(), names.end());
    return 0;
}

int replay(const std::string& input)
{
    std::vector<uint8_t> bytes;
    if (readFile(input, bytes) != 0) {
        fprintf(stderr, "cannot read %s\n", input.c_str());
        return -1;
    }
    LLVMFuzzerTestOneInput(bytes.empty() ? &kNothing : bytes.data(), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (listInputs(argv[i], inputs) != 0) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    if (inputs.empty()) {
        fprintf(stderr, "usage: %s <input file or folder>...\n", argv[0]);
        return 1;
    }
    // libFuzzer runs the empty input before a corpus: so does the replay.
    LLVMFuzzerTestOneInput(&kNothing, 0);
    for (const std::string& input : inputs) {
        if (replay(input) != 0)
            return 1;
    }
    printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
