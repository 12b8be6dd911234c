/*
 * Exercises the file-backed cache: a FileWriter publishes a vecache file under var/kragent in the
 * test root, and FileReader instances attach to that file. The first test checks the header words,
 * a first attachment that blocks until a list exists, a rewrite that marks the old file, and entry
 * copies private to a reader. The second test feeds every 4-byte truncation of a written file to a
 * fresh reader and passes if nothing crashes. The third forks a reader that walks the list while
 * the parent changes states in place and forces two rewrites.
 */
#include "FileCacheTestSupport.h"

#include "../TmpRoot.h"
#include "lib/vemodel/internal/StoredBytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using kracachetest::FileReader;
using kracachetest::FileWriter;

namespace {

// The agent's variable directory under the test root, created.
std::string varDir(const std::string& root)
{
    ::mkdir((root + "/var").c_str(), 0700);
    std::string dir = root + "/var/kragent";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int> ids(KRAVEList& list)
{
    std::vector<int> out;
    for (auto it = list.begin(1); it != list.end(); ++it)
        out.push_back(it.entry()->veid());
    return out;
}

TEST(VECacheFile, PublishRewriteAndWait)
{
    // The header is read at byte offsets: 0 holds 28, 4 the flags, 8 the list offset and 20 the
    // configuration offset, with -1 meaning none. Later, release(100001) makes the update rewrite
    // the file. The descriptor opened before that update still reads the old file, whose flags
    // word then has bit 0 set. The new file's flags read 0, and it holds 101 and 102 with 103
    // added.
    EXPECT_IN_TMP_ROOT(root, {
        std::string dir = varDir(root);
        FileWriter writer(dir);
        ASSERT_EQ(writer.updateAccessBufs(), 0);
        std::vector<uint8_t> bytes = fileBytes(dir + "/vecache");
        ASSERT_GE(bytes.size(), 32u);
        EXPECT_EQ(kralib_vm::loadI32(&bytes[0]), 28);
        EXPECT_EQ(kralib_vm::loadI32(&bytes[4]), 0);
        EXPECT_EQ(kralib_vm::loadI32(&bytes[8]), -1);
        EXPECT_EQ(kralib_vm::loadI32(&bytes[20]), -1);

        // The first attachment waits while the cache holds no list.
        KRAVECache::m_blocked = true;
        FileReader reader(dir);
        // The list is stored once the reader waits for it, however late the
        // reader gets there; a reader that never waits is reported below.
        std::thread store([&] {
            // The 30 second deadline stops this thread from spinning forever. If the reader never
            // waits, the list is stored anyway and the waits check below fails.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (reader.waits.load() == 0 && std::chrono::steady_clock::now() < deadline)
                ::usleep(1000);
            writer.storeList({101, 102});
        });
        std::unique_ptr<KRAVEList> list(reader.getVEList());
        store.join();
        ASSERT_TRUE(list);
        EXPECT_EQ(ids(*list), (std::vector<int>{101, 102}));
        EXPECT_GE(reader.waits.load(), 1);

        int old = ::open((dir + "/vecache").c_str(), O_RDONLY);
        ASSERT_GE(old, 0);
        writer.release(100001);
        ASSERT_EQ(writer.updateAccessBufs(), 0);
        uint32_t flags = 0;
        ASSERT_EQ(::pread(old, &flags, 4, 4), 4);
        ::close(old);
        EXPECT_EQ(flags & 1u, 1u);
        writer.storeList({103});
        list.reset(reader.getVEList());
        ASSERT_TRUE(list);
        EXPECT_EQ(ids(*list), (std::vector<int>{101, 102, 103}));
        EXPECT_EQ(kralib_vm::loadI32(&fileBytes(dir + "/vecache")[4]), 0);

        // An entry written through a reader's list (the file is mapped
        // read-only) changes the list's own copy, not the file.
        std::vector<uint8_t> before = fileBytes(dir + "/vecache");
        KRAVEEntry* entry = (*list)[102];
        ASSERT_NE(entry, nullptr);
        entry->setState(1);
        EXPECT_EQ((*list)[102]->state(), 1);
        EXPECT_EQ(fileBytes(dir + "/vecache"), before);
    });
}

TEST(VECacheFile, TruncatedFilesReadAsAbsent)
{
    // m_blocked is false, so readers of cut files do not wait for a list that the cut removed.
    EXPECT_IN_TMP_ROOT(root, {
        std::string dir = varDir(root);
        KRAVECache::m_blocked = false;
        {
            FileWriter writer(dir);
            ASSERT_EQ(writer.updateAccessBufs(), 0);
            writer.storeList({101, 102, 103});
        }
        std::vector<uint8_t> whole = fileBytes(dir + "/vecache");
        size_t used = 0;
        // The used part ends where the zero padding of the block starts.
        for (size_t i = 0; i < whole.size(); ++i)
            if (whole[i] != 0)
                used = i + 1;
        std::string cutDir = dir + "/cut";
        ::mkdir(cutDir.c_str(), 0700);
        for (size_t cut = 4; cut <= used + 8; cut += 4) {
            {
                // Cuts run in 4-byte steps up to 8 bytes past the last nonzero byte. Each cut
                // rewrites the file from scratch, and the stream closes at the end of its block so
                // the reader sees every kept byte.
                std::ofstream out(cutDir + "/vecache", std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(whole.data()), std::streamsize(cut));
            }
            FileReader reader(cutDir);
            std::unique_ptr<KRAVEList> list(reader.getVEList());
            // Results are only touched, never checked, and delete on a null result is harmless.
            if (list)
                for (auto it = list->begin(0); it != list->end(); ++it)
                    (void)(*it)->getHostname();
            delete reader.getVE(102);
            delete reader.getKRConfig();
        }
    });
}

// A forked reader walks the list while the writer changes statuses in place
// and rewrites the file twice; it sees only identifiers and states that were
// written.
TEST(VECacheFile, ReaderProcessFollowsTheWriter)
{
    // The writer stores the 50 identifiers 101 to 150. The child reads the list 1000 times and
    // exits 1 if any round gives a null list or a size other than 50. It also fails on an
    // identifier outside that range or on a state other than 3 or 5.
    EXPECT_IN_TMP_ROOT(root, {
        std::string dir = varDir(root);
        KRAVECache::m_blocked = true;
        FileWriter writer(dir);
        ASSERT_EQ(writer.updateAccessBufs(), 0);
        std::vector<int> all;
        for (int id = 101; id < 151; ++id)
            all.push_back(id);
        writer.storeList(all);

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileReader reader(dir);
            int bad = 0;
            for (int round = 0; round < 1000; ++round) {
                std::unique_ptr<KRAVEList> list(reader.getVEList());
                if (!list) {
                    ++bad;
                    continue;
                }
                for (auto it = list->begin(1); it != list->end(); ++it) {
                    const KRAVEEntry* e = it.entry();
                    if (e->veid() < 101 || e->veid() > 150 || (e->state() != 5 && e->state() != 3))
                        ++bad;
                }
                if (list->size() != 50)
                    ++bad;
            }
            ::_exit(bad == 0 ? 0 : 1);
        }
        for (int step = 0; step < 3000; ++step) {
            // The list is rebuilt at each step from the writer's current buffers and head, so
            // after a rewrite it writes into the new space.
            KRAVEList list(writer.getAccessBufs(), writer.getHead()->veList(), nullptr);
            // step % 50 cycles over all 50 entries: even steps set state 3 and odd steps set 5.
            // For example, step 7 writes 5 into entry 108.
            KRAVEEntry* entry = list[101 + step % 50];
            ASSERT_NE(entry, nullptr);
            entry->setState(step % 2 == 0 ? 3 : 5);
            if (step == 1000 || step == 2000) {
                // As in the first test, releasing 100001 makes the update rewrite the file, here
                // at steps 1000 and 2000, while the child may be reading.
                writer.release(100001);
                ASSERT_EQ(writer.updateAccessBufs(), 0);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    });
}

} // namespace
