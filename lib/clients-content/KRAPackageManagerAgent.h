// The client proxy of package management: every call becomes one command to
// the operator "pkgm" on the proxy's node. Its static members write and read
// packages, options and the template tools' configuration as message
// elements; the snapshot client shares the package writer and reader.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAPackageManager.h"
#include "lib/request/KRARequestModificator.h"
#include "msg/KRAMessageIterator.h"

#include <string>

class DRAPackage;
class DRAPackageManagerListOptions;
class DRAPackageManagerOptions;
class KRAEzConfig;
class KRANodeGeneric;

class KRA_EXPORT KRAPackageManagerAgent : public KRARequestModificatorImpl<KRAPackageManager>,
                                          public virtual KRAPackageManager {
public:
    explicit KRAPackageManagerAgent(KRANodeGeneric* node);
    ~KRAPackageManagerAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. veid INT_MAX names no VE (the node). A null result list reads
    // nothing; records read are appended and owned by the list.
    int install(int veid, const vptr_vector<DRAPackage>& packages, vptr_vector<DRAPackage>* result,
                const DRAPackageManagerOptions& options) override;
    int remove(int veid, const vptr_vector<DRAPackage>& packages, vptr_vector<DRAPackage>* result,
               const DRAPackageManagerOptions& options) override;
    int update(int veid, const vptr_vector<DRAPackage>& packages, vptr_vector<DRAPackage>* result,
               const DRAPackageManagerOptions& options) override;
    int list(int veid, vptr_vector<DRAPackage>* result, const DRAPackage* filter,
             const DRAPackageManagerListOptions& options) override;
    // package's type chooses how the answer is read; the answer's package
    // must have it. A null package is refused with -1 (last error -6).
    int getInfo(int veid, DRAPackage* package) override;
    int clean(const vptr_vector<DRAPackage>& packages) override;
    // A null config reads nothing.
    int getConf(KRAEzConfig* config) override;
    int setConf(const KRAEzConfig& config) override;

    KRAPackageManager* getThis() override { return this; }

    // The one sender of install, remove and update (command: the
    // command's dictionary number).
    int operate(int command, int veid, const vptr_vector<DRAPackage>& packages,
                vptr_vector<DRAPackage>* result, const DRAPackageManagerOptions& options);

    // Appends one "package" element. Always 0.
    static int writePackage(KRAMessageIterator* cursor, const DRAPackage* package);
    // Reads a package: the element at the cursor when inPlace, else the
    // first "package" child. A null record gets a new one of the type read
    // (the caller owns it); a given record must have that type. 0 or -1.
    static int readPackage(KRAMessageIterator* cursor, DRAPackage*& record, bool inPlace);
    static int writePackages(KRAMessageIterator* cursor, const vptr_vector<DRAPackage>& packages);
    // Appends a new record per "package" child; without any: 0 when
    // allowEmpty, else -1.
    static int readPackages(KRAMessageIterator* cursor, vptr_vector<DRAPackage>& packages,
                            bool allowEmpty);
    // element: the child holding the options; 0 directly at the cursor.
    static int writeOptions(KRAMessageIterator* cursor, const DRAPackageManagerOptions& options,
                            int element);
    static int readOptions(KRAMessageIterator* cursor, DRAPackageManagerOptions& options,
                           int element);
    static int writeListOptions(KRAMessageIterator* cursor,
                                const DRAPackageManagerListOptions& options, int element);
    static int readListOptions(KRAMessageIterator* cursor, DRAPackageManagerListOptions& options,
                               int element);
    static int writeEzConf(KRAMessageIterator* cursor, const KRAEzConfig& config);
    // Adds to config (a type already mapped keeps its address); -1 for a
    // server without type or address.
    static int readEzConf(KRAMessageIterator* cursor, KRAEzConfig& config);
};

// Writes one "package" element per record (std::for_each over a list).
class KRA_EXPORT SerializePackage {
public:
    explicit SerializePackage(KRAMessageIterator& cursor) : m_cursor(cursor) {}
    void operator()(const DRAPackage* package);

private:
    KRAMessageIterator& m_cursor;
};

// Writes one "type" element per type name.
class KRA_EXPORT SerializeType {
public:
    explicit SerializeType(KRAMessageIterator& cursor) : m_cursor(cursor) {}
    void operator()(const std::string& type);

private:
    KRAMessageIterator& m_cursor;
};

// Reads the value of the element at the cursor into text; the cursor's
// result. The int is not used: it matches readList's item readers.
KRA_EXPORT int readType(KRAMessageIterator* cursor, std::string& text, int unused);

// Reads every child element of the cursor's element into list: each item
// starts as a copy of initial and is read by reader(cursor, item, argument)
// on its element; a non-zero result ends the loop without appending that
// item. No such child: 0 when allowEmpty, else -1 (the cursor stays).
// Otherwise the last reader result; the items read before stay.
template <class List, class Item, class Reader, class Argument>
int readList(KRAMessageIterator* cursor, List& list, int element, bool allowEmpty, Reader reader,
             Argument argument, const Item& initial)
{
    if (cursor->firstChild(element) != 0)
        return allowEmpty ? 0 : -1;
    int result = 0;
    do {
        Item item(initial);
        result = reader(cursor, item, argument);
        if (result != 0)
            break;
        list.push_back(item);
    } while (cursor->nextSibling(element) == 0);
    cursor->seekUp();
    return result;
}
