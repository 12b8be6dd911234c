// A stack of undo actions for an operation that changes several files: each
// step pushes what puts it back; success ends with doEmpty, failure lets the
// actions run, latest first (an explicit doClean or the destructor).
#pragma once

#include "common/Compiler.h"

#include <deque>
#include <string>
#include <vector>

class KRA_EXPORT StateCleaner {
public:
    // An undo action: 0 when done.
    typedef int (*Action)(void* first, void* second);
    struct ClEntry {
        Action function;
        void* first;
        void* second;
    };

    // Mode 2: doClean stops at the first failing action; any other value
    // runs them all. Which one an operation needs is its own choice.
    explicit StateCleaner(int mode = 0);
    // Runs doClean: an operation that did not call doEmpty is undone.
    virtual ~StateCleaner();
    StateCleaner(const StateCleaner&) = delete;
    StateCleaner& operator=(const StateCleaner&) = delete;

    virtual void addCleaner(Action function, void* first, void* second);
    // Runs the actions from the top. In mode 2 a failing action ends the run
    // with its result and stays on the stack, so a later run (the
    // destructor's) stops there again and never runs the actions below it.
    // 0 otherwise.
    virtual int doClean();
    // Forgets every action without running it.
    void doEmpty();

    // Each keeps copies of its paths for as long as this object lives and
    // pushes the matching action below (null is taken as "").
    void rename(const char* from, const char* to);
    void remove(const char* path);
    void removeDir(const char* path);

    // rename's result (0 or -1).
    static int clean_rename(void* from, void* to);
    // Removes a file; one already gone counts as done.
    static int clean_removeFile(void* path, void* unused);
    // removeDirectory without its error texts; a directory already gone
    // counts as done.
    static int clean_removeDir(void* path, void* unused);

protected:
    // Keeps a copy of text whose address stays put while more are added.
    void* keep(const char* text);

    int m_mode;
    std::deque<std::string> m_kept; // a deque never moves its elements on push_back
    std::vector<ClEntry> m_actions; // the latest on top (at the back)
};
