/*
 * Turns kra_call's argument list into CallOptions in a single pass: words that do not look like
 * options, and everything after "--", become command words, while each option word goes to
 * takeOption. takeOption handles the two flags itself and looks the value options up in a table
 * whose functions parse and store their value. Those value parsers build on one strict decimal
 * reader, so --auth ranges and --timeout seconds are checked the same way.
 */
#include "CallOptions.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kracall {

namespace {

// A decimal number of digits only, at most max; false otherwise.
bool parseNumber(const std::string& text, unsigned long max, unsigned long* out)
{
    // strtoul alone would accept leading spaces, a '+' or a '-' ("-1" wraps to ULONG_MAX);
    // demanding a leading digit rejects them all.
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text.c_str(), &end, 10);
    // ERANGE catches values above ULONG_MAX, and a non-null *end catches trailing text such as
    // "5s".
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    *out = value;
    return true;
}

// "101,200-210": the VE ranges, or false.
bool parseRights(const std::string& list, CallOptions* options)
{
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        // With no comma the npos length takes the rest of the list. For "101,200-210" the items
        // are "101", giving 101..101 because the whole item is both ends, and "200-210".
        const std::string item =
            list.substr(start, comma == std::string::npos ? comma : comma - start);
        const size_t dash = item.find('-');
        unsigned long first = 0;
        unsigned long last = 0;
        // An empty item such as the tail of "101," fails parseNumber, and "210-200" fails last <
        // first.
        if (!parseNumber(item.substr(0, dash), UINT_MAX, &first) ||
            !parseNumber(dash == std::string::npos ? item : item.substr(dash + 1), UINT_MAX,
                         &last) ||
            last < first)
            return false;
        options->rights.emplace_back(static_cast<unsigned>(first), static_cast<unsigned>(last));
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool parseTimeout(const std::string& text, CallOptions* options)
{
    unsigned long seconds = 0;
    // INT_MAX keeps the cast below in range; zero is refused, since the default of -1 already
    // means no timeout.
    if (!parseNumber(text, INT_MAX, &seconds) || seconds == 0)
        return false;
    options->timeout = static_cast<int>(seconds);
    return true;
}

struct ValueOption {
    const char* name;
    bool (*apply)(const std::string& value, CallOptions* options);
};

const ValueOption kValueOptions[] = {{"--auth", parseRights}, {"--timeout", parseTimeout}};

// One option word (and the next argument when it takes its value from
// there); false with *why set.
bool takeOption(const std::vector<std::string>& args, size_t* at, CallOptions* options,
                std::string* why)
{
    const std::string& word = args[*at];
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    // "--help=x" or "--progress=x" is not matched here and ends as an unknown option.
    if (equals == std::string::npos && (name == "--progress" || name == "--help")) {
        if (name == "--help")
            options->help = true;
        else
            options->progress = true;
        return true;
    }
    for (const ValueOption& option : kValueOptions) {
        if (name != option.name)
            continue;
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (*at + 1 < args.size()) {
            // Advancing *at makes the caller's loop skip the argument consumed as the value.
            value = args[++*at];
        } else {
            *why = name + " needs a value";
            return false;
        }
        if (option.apply(value, options))
            return true;
        *why = "bad value '" + value + "' for " + name;
        return false;
    }
    *why = "unknown option " + word + " (a word that starts with '-' goes after \"--\")";
    return false;
}

} // namespace

bool parseCallOptions(const std::vector<std::string>& args, CallOptions* options, std::string* why)
{
    bool optionsEnded = false;
    for (size_t at = 0; at < args.size(); ++at) {
        const std::string& word = args[at];
        // A lone "-" is shorter than two characters and so counts as a word.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            options->words.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (!takeOption(args, &at, options, why)) {
            return false;
        }
    }
    if (options->words.empty() && !options->help) {
        *why = "no command";
        return false;
    }
    return true;
}

} // namespace kracall
