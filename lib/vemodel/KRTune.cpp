/*
 * Prepares the checker once and evaluates formulas against its tables. init gives each QoS
 * parameter of the vocabulary an index, then gives each pseudo-parameter the next index along with
 * its member list. It then compiles every kr_tune formula by shunting-yard into reverse Polish
 * terms naming those indexes. checkParameters lays the given values out by index and runs each
 * program on a value stack, once, or once per member when the program names the pseudo-parameter.
 */
#include "lib/vemodel/KRTune.h"

#include "common/ErrorMessage.h"
#include "lib/internal/VocabularyIDs.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/internal/TuneFormula.h"

#include <memory>

namespace {

const char* const kQOSCategory = "qos";
const char* const kFormulaCategory = "kr_tune";
const size_t kInitialNames = 20;

const char* const kNoQOS = "can not read QOS from vocabulary";
const char* const kDoubleIndex = "double index '%s' in formulas initialization";
const char* const kNoFormulae = "can not read FORMULAE";
const char* const kBadFormula = "can not parse formula: %s";
const char* const kAbsent = "parameter '%s' is absent";

// Each row names a pseudo-parameter, registered after the QoS parameters, and the member function
// that fills its member list.
HashMap<std::string, KRTune::AddMembers>::MapElem pseudoParameterRows[] = {
    {"QOS", &KRTune::addQOStoIndex},
};

// Whether the output is a program an evaluation can run: every operator
// finds two operands, one value remains, and no parenthesis is left over.
bool isWellFormed(const std::vector<term_t>& terms)
{
    // Depth counts values on the evaluation stack: an operand pushes one, and an operator takes
    // two and leaves one. For a b + it goes 1, 2, 1; for a + it drops to 0 and fails.
    int depth = 0;
    for (const term_t& term : terms) {
        switch (term.type) {
        case kralib_tune::TermParameter:
        case kralib_tune::TermConstant:
        case kralib_tune::TermPseudo: ++depth; break;
        case kralib_tune::TermOperator:
            // An opening parenthesis in the output was never closed.
            if (term.value == kralib_tune::RowOpen)
                return false;
            --depth;
            break;
        default: return false;
        }
        if (depth < 1)
            return false;
    }
    return depth == 1;
}

} // namespace

HashMap<std::string, KRTune::AddMembers>
KRTune::MultipleTuneMap(pseudoParameterRows,
                        int(sizeof(pseudoParameterRows) / sizeof(pseudoParameterRows[0])));

KRTune::KRTune(KRAVOC* voc)
    : m_counter(0), m_names(kInitialNames), m_initialised(0), m_voc(voc ? voc->copy() : nullptr)
{}

KRTune::~KRTune()
{
    if (m_voc)
        m_voc->destroy();
}

KRAVOC* KRTune::getVOC()
{
    if (!m_voc)
        m_voc = KRAVOC::getVOC();
    return m_voc;
}

int KRTune::setLastError(int code, const char* format, const char* argument)
{
    // Only the first %s is filled: kAbsent with mem gives parameter 'mem' is absent.
    std::string message = format ? format : "";
    size_t slot = message.find("%s");
    if (argument && slot != std::string::npos)
        message.replace(slot, 2, argument);
    m_lastError = KRARequestErrorData(code, message);
    setErrorMessage("%s", message.c_str());
    return code;
}

const char* KRTune::getByIndex(int index) const
{
    if (index < 1 || index > m_counter)
        return nullptr;
    // Index 0 is never given out, so names start at slot 1.
    return m_names[size_t(index)].c_str();
}

KRAVOCIterator* KRTune::openVocabulary()
{
    KRAVOC* voc = getVOC();
    if (!voc)
        return nullptr;
    // The non-const read loads a local vocabulary on demand; a received one
    // answers only the const read.
    if (KRAVOCIterator* cursor = voc->read())
        return cursor;
    return static_cast<const KRAVOC*>(voc)->read();
}

void KRTune::resetTables()
{
    m_counter = 0;
    m_params.clear();
    m_names.assign(kInitialNames, std::string());
    m_formulas.clear();
}

int KRTune::getNewIndex(const std::string& name, ParamsValue** entry)
{
    // A repeated name, such as a QoS parameter also called QOS, fails the whole preparation.
    if (m_params.count(name))
        return setLastError(-2, kDoubleIndex, name.c_str());
    ++m_counter;
    ParamsValue& value = m_params[name];
    // The barrier of a table entry holds its index, the slot later used in the value table.
    value.barrier = m_counter;
    // Grows with 5 spare slots: counter 20 with 20 slots resizes to 25.
    if (m_names.size() <= size_t(m_counter))
        m_names.resize(size_t(m_counter) + 5);
    m_names[size_t(m_counter)] = name;
    if (entry)
        *entry = &value;
    return 0;
}

int KRTune::addQOStoIndex(std::list<int>& members)
{
    std::unique_ptr<KRAVOCIterator> cursor(openVocabulary());
    if (!cursor || cursor->firstParameter(kQOSCategory) != 0)
        return setLastError(-2, kNoQOS);
    // continue in this do-while jumps to the condition, so a parameter without an ID is skipped,
    // not retried.
    do {
        std::string id;
        if (cursor->getID(&id) != 0)
            continue;
        // A parameter whose complexity cannot be read counts as 1, so it joins the members.
        int complexity = 1;
        cursor->getValue(&complexity, KRA_VOC_COMPLEX);
        auto found = m_params.find(id);
        if (complexity != 2 && found != m_params.end())
            members.push_back(int(found->second.barrier));
    } while (cursor->nextParameter(kQOSCategory) == 0);
    return 0;
}

int KRTune::registerQOSParameters()
{
    std::unique_ptr<KRAVOCIterator> cursor(openVocabulary());
    if (!cursor || cursor->firstParameter(kQOSCategory) != 0)
        return setLastError(-2, kNoQOS);
    do {
        std::string id;
        if (cursor->getID(&id) != 0)
            continue;
        if (int rc = getNewIndex(id, nullptr))
            return rc;
    } while (cursor->nextParameter(kQOSCategory) == 0);
    return 0;
}

int KRTune::registerPseudoParameters()
{
    // Runs after the QoS parameters are registered, since the fill functions look their indexes
    // up; a pseudo-parameter takes the next index after them.
    for (const auto& row : MultipleTuneMap) {
        ParamsValue* entry = nullptr;
        if (int rc = getNewIndex(row.first, &entry))
            return rc;
        if (int rc = (this->*row.second)(entry->members))
            return rc;
    }
    return 0;
}

int KRTune::compileFormulas()
{
    std::unique_ptr<KRAVOCIterator> cursor(openVocabulary());
    if (!cursor || cursor->firstParameter(kFormulaCategory) != 0)
        return setLastError(-2, kNoFormulae);
    do {
        KRFormula formula;
        // An entry missing type, data or long is skipped; one that does not compile stops the
        // preparation.
        if (cursor->getValue(&formula.type, KRA_VOC_TYPE) != 0 ||
            cursor->getValue(&formula.data, KRA_VOC_DATA) != 0 ||
            cursor->getValue(&formula.longText, KRA_VOC_LONG) != 0)
            continue;
        if (formFormula(formula.data, formula.program) != 0)
            return setLastError(-2, kBadFormula, formula.data.c_str());
        // program.members points into m_params, whose map entries keep their addresses, so it
        // stays valid until resetTables clears the map.
        m_formulas.push_back(formula);
    } while (cursor->nextParameter(kFormulaCategory) == 0);
    return 0;
}

int KRTune::init()
{
    // A failed init leaves m_initialised at 0, so the next check starts again from resetTables.
    if (m_initialised)
        return 0;
    // The order matters: formulas can only name parameters, and QOS can only gather members, once
    // they are registered.
    resetTables();
    if (int rc = registerQOSParameters())
        return rc;
    if (int rc = registerPseudoParameters())
        return rc;
    if (int rc = compileFormulas())
        return rc;
    m_initialised = 1;
    return 0;
}

int KRTune::identifierTerm(const std::string& token, term_t& term, PolishN& program)
{
    // A suffix after the last dot that contains soft picks the barrier, and one containing hard
    // picks the limit; any other suffix fails. mem.hard compiles as mem with limit set; a name
    // without a dot reads the barrier.
    std::string name = token;
    term.limit = false;
    size_t dot = token.rfind('.');
    if (dot != std::string::npos) {
        std::string suffix = token.substr(dot + 1);
        if (suffix.find("soft") == std::string::npos) {
            if (suffix.find("hard") == std::string::npos)
                return -1;
            term.limit = true;
        }
        name.erase(dot);
    }
    auto found = m_params.find(name);
    if (found == m_params.end())
        return -1;
    term.type = kralib_tune::TermParameter;
    term.value = int(found->second.barrier);
    if (MultipleTuneMap.count(name)) {
        // A program may stand for the members of one pseudo-parameter only.
        if (program.usesPseudo && program.members != &found->second.members)
            return -1;
        term.type = kralib_tune::TermPseudo;
        program.usesPseudo = 1;
        program.members = &found->second.members;
    }
    return 0;
}

// Shunting-yard: operands go to the output at once, operators wait on the
// stack until one of lower precedence (or the end) arrives, so equal
// precedence groups from the left.
int KRTune::formFormula(const std::string& text, PolishN& program)
{
    program = PolishN();
    std::vector<term_t> stack;
    const char* position = text.c_str();
    for (;;) {
        term_t term{0, 0, false};
        std::string token;
        if (kralib_tune::get_token(position, term, token) != 0)
            return -1;
        if (term.type == kralib_tune::TermParameter) {
            if (identifierTerm(token, term, program) != 0)
                return -1;
            program.terms.push_back(term);
            continue;
        }
        if (term.type == kralib_tune::TermConstant) {
            int32_t value = 0;
            if (kralib_tune::parseConstant(token, &value) != 0)
                return -1;
            term.value = value;
            program.terms.push_back(term);
            continue;
        }
        if (term.value == kralib_tune::RowOpen) {
            stack.push_back(term);
            continue;
        }
        const int precedence = kralib_tune::Operators[term.value].precedence;
        // Pops while the top has equal or higher precedence: for a - b - c the first - leaves when
        // the second arrives, giving a b - c -.
        while (!stack.empty() &&
               kralib_tune::Operators[stack.back().value].precedence >= precedence) {
            program.terms.push_back(stack.back());
            stack.pop_back();
        }
        if (term.value == kralib_tune::RowEnd)
            break;
        if (term.value == kralib_tune::RowClose) {
            // A close discards the stack entry the popping stopped at; with an empty stack there
            // is nothing to close.
            if (stack.empty())
                return -1;
            stack.pop_back();
            continue;
        }
        stack.push_back(term);
    }
    return isWellFormed(program.terms) ? 0 : -1;
}

int KRTune::checkByFormula(const ValueTable& values, const PolishN& program, std::set<int>& indexes,
                           int member)
{
    std::vector<int64_t> stack;
    bool divideByZero = false;
    for (const term_t& term : program.terms) {
        switch (term.type) {
        case kralib_tune::TermParameter: {
            // values is indexed by parameter index; an index outside it, or one without a value,
            // ends the check with -3 and the parameter's name.
            const ParamsValue* value = term.value >= 0 && size_t(term.value) < values.size()
                                           ? values[size_t(term.value)]
                                           : nullptr;
            if (!value) {
                const char* name = getByIndex(term.value);
                return setLastError(-3, kAbsent, name ? name : "");
            }
            indexes.insert(term.value);
            stack.push_back(term.limit ? value->limit : value->barrier);
            break;
        }
        case kralib_tune::TermPseudo: {
            const ParamsValue* value =
                member >= 0 && size_t(member) < values.size() ? values[size_t(member)] : nullptr;
            if (!value)
                return 0; // a member without a value is not checked
            indexes.insert(member);
            stack.push_back(term.limit ? value->limit : value->barrier);
            break;
        }
        case kralib_tune::TermConstant: stack.push_back(term.value); break;
        case kralib_tune::TermOperator: {
            // Every operator takes two operands; rows up to RowClose and from RowCount on cannot
            // be evaluated.
            if (stack.size() < 2 || term.value <= kralib_tune::RowClose ||
                term.value >= kralib_tune::RowCount)
                return -1;
            int64_t b = stack.back();
            stack.pop_back();
            // The deeper value is passed first and b second; the result takes the deeper value's
            // slot.
            stack.back() = kralib_tune::applyOperator(term.value, stack.back(), b, &divideByZero);
            break;
        }
        default: return -1;
        }
    }
    // Exactly one value must remain; a result of 0 means violated, so a - b with equal values
    // fails the formula.
    if (stack.size() != 1)
        return -1;
    // A zero divisor makes the formula meaningless for these values: it is
    // reported as violated, with every parameter it read.
    return divideByZero || stack.back() == 0 ? 1 : 0;
}

int KRTune::checkParameters(const ParamsMap& values, std::list<TuneFailure>& failures)
{
    if (int rc = init())
        return rc;
    // One slot per index plus slot 0, which no parameter takes; values of names the checker did
    // not register are ignored.
    ValueTable table(size_t(m_counter) + 1, nullptr);
    for (const auto& value : values) {
        auto known = m_params.find(value.first);
        if (known != m_params.end())
            table[size_t(known->second.barrier)] = &value.second;
    }
    // One evaluation: a violation is appended; an error ends the check.
    auto evaluate = [&](const KRFormula& formula, int member) {
        // formula refers to an element of m_formulas, a list, so the pointer kept in the failure
        // stays valid while the checker lives.
        TuneFailure failure{&formula, {}};
        int rc = checkByFormula(table, formula.program, failure.indexes, member);
        if (rc == 1)
            failures.push_back(failure);
        return rc < 0 ? rc : 0;
    };
    for (const KRFormula& formula : m_formulas) {
        if (!formula.program.usesPseudo) {
            if (int rc = evaluate(formula, 0))
                return rc;
            continue;
        }
        // One evaluation per member: QOS over three parameters yields up to three failures for one
        // formula.
        for (int member : *formula.program.members) {
            if (int rc = evaluate(formula, member))
                return rc;
        }
    }
    return 0;
}
