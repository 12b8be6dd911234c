/*
 * Shared helpers of the packers: the name iterator, which moves by asking its packer for the name
 * after the current one, and the conversions between list values in a file and stored lists. Each
 * setter parses the text into a fresh list, clearing the old one. Each getter appends every item
 * and a blank to out, and returns -1 only for a null list, so the caller keeps the old line.
 */
#include "lib/vemodel/KRADirectConfigPacker.h"

#include "common/Conversions.h"
#include "lib/vemodel/KRAGetTokenString.h"

#include <cctype>
#include <climits>
#include <cstring>

const char* const KRADirectConfigPacker::kBlanks = " \t\n";

KRADirectConfigPackerIterator& KRADirectConfigPackerIterator::operator++()
{
    // A null name is the end position, which end() also holds; once there, stepping stays there
    // without asking the packer again.
    m_name =
        m_packer == nullptr || m_name == nullptr ? nullptr : m_packer->getNextParameter(m_name);
    return *this;
}

int KRADirectConfigPacker::checkStr(const char* text, std::string& out) const
{
    if (text == nullptr)
        return -1;
    out = text;
    return 0;
}

int KRADirectConfigPacker::saturatingAtoi(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // The cap at 2^31 keeps the long long from overflowing and still lets "-2147483648" come
        // out exact. "99999999999" caps at 2147483648 and returns INT_MAX; its negative returns
        // INT_MIN.
        if (value > 1LL + INT_MAX)
            value = 1LL + INT_MAX;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

int KRADirectConfigPacker::setVMStringList(const char* value, KRAOffsetArray<KRAVMString>& list)
{
    // The list is cleared even for a null value, which then gives an empty list and 0.
    list.clear();
    KRAGetTokenString words(value == nullptr ? "" : value, kBlanks);
    for (std::string word; words.get(word) == 0;) {
        if (list.push_back(KRAVMString(word.c_str())) != 0) {
            list.clear();
            return -1;
        }
    }
    return 0;
}

int KRADirectConfigPacker::getVMStringList(const KRAOffsetArray<KRAVMString>& list,
                                           std::string& out) const
{
    if (list.isNull())
        return -1;
    for (auto it = list.begin(); it != list.end(); ++it) {
        // An empty word would only leave a stray blank.
        if (it->getText() != nullptr && *it->getText() != '\0')
            out.append(it->getText()).append(" ");
    }
    return 0;
}

bool KRADirectConfigPacker::splitItems(const char* value, size_t want,
                                       std::vector<std::vector<std::string>>& items)
{
    KRAGetTokenString words(value == nullptr ? "" : value, KRADirectConfigPacker::kBlanks);
    for (std::string word; words.get(word) == 0;) {
        KRAGetTokenString parts(word, ":");
        std::vector<std::string> item;
        // Parts beyond want are never read, so "eth0:1:100:x" keeps eth0, 1 and 100.
        for (std::string part; item.size() < want && parts.get(part) == 0;)
            item.push_back(part);
        // The first short word stops the split; items may already hold earlier words, which the
        // callers drop by returning.
        if (item.size() < want)
            return false;
        items.push_back(item);
    }
    return true;
}

int KRADirectConfigPacker::setInterfaceRateList(const char* value,
                                                KRAComplexOffsetArray<KRAInterfaceRate>& list)
{
    // The whole text is checked first, so a malformed value leaves the list
    // as it was rather than half replaced.
    std::vector<std::vector<std::string>> items;
    if (!splitItems(value, 3, items))
        return -1;
    list.clear();
    for (const auto& item : items) {
        KRAInterfaceRate rate(item[0].c_str(), saturatingAtoi(item[1].c_str()),
                              saturatingAtoi(item[2].c_str()));
        if (list.push_back(rate) != 0)
            return -1;
    }
    return 0;
}

int KRADirectConfigPacker::getInterfaceRateList(const KRAComplexOffsetArray<KRAInterfaceRate>& list,
                                                std::string& out) const
{
    if (list.isNull())
        return -1;
    for (auto it = list.begin(); it != list.end(); ++it) {
        const KRAInterfaceRate& rate = *it;
        if (rate.getName() == nullptr)
            continue;
        // A rate with name eth0, class 1 and rate 1000 writes "eth0:1:1000 "; items without a name
        // are left out.
        out.append(rate.getName())
            .append(":")
            .append(intToStr(rate.getClass()))
            .append(":")
            .append(longlongToStr(rate.getRate()))
            .append(" ");
    }
    return 0;
}
