// The parameter checker: tests a VE's QoS parameter values against the
// formulas of the node vocabulary and reports every formula they violate.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/request/KRARequestErrorData.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class KRAVOC;
class KRAVOCIterator;

// One parameter value. In the checker's own table the barrier carries the
// parameter's index and members the member indexes of a pseudo-parameter.
struct KRA_EXPORT ParamsValue {
    ParamsValue() : barrier(0), limit(0) {}
    ParamsValue(int64_t barrierValue, int64_t limitValue) : barrier(barrierValue), limit(limitValue)
    {}

    int64_t barrier;
    int64_t limit;
    std::list<int> members;
};

// One term of a compiled formula: type 1 a parameter (value its index), 2 an
// operator (value its row), 3 a constant, 4 the pseudo-parameter (value its
// index). limit selects the limit of a parameter instead of its barrier.
struct KRA_EXPORT term_t {
    int type;
    int value;
    bool limit;
};

// A formula in reverse Polish order; usesPseudo is 1 when it refers to a
// pseudo-parameter, whose member list is then members.
struct KRA_EXPORT PolishN {
    PolishN() : usesPseudo(0), members(nullptr) {}

    std::vector<term_t> terms;
    int usesPseudo;
    const std::list<int>* members;
};

// A formula of the vocabulary: its program and the texts of its elements
// type, data (the formula itself) and long.
struct KRA_EXPORT KRFormula {
    PolishN program;
    std::string type;
    std::string data;
    std::string longText;
};

// A violated formula and the indexes of the parameters its evaluation read.
struct KRA_EXPORT TuneFailure {
    const KRFormula* formula;
    std::set<int> indexes;
};

// Numbers the QoS parameters of the vocabulary from 1, adds the
// pseudo-parameter QOS (standing for every parameter whose complexity is not
// 2) and compiles the kr_tune formulas on its first check. Results: 0, -1 a
// malformed formula, -2 a vocabulary that cannot be prepared, -3 a formula
// naming a parameter that has no value. Used by one thread at a time.
class KRA_EXPORT KRTune {
public:
    using ParamsMap = std::map<std::string, ParamsValue>;
    using ValueTable = std::vector<const ParamsValue*>;
    using AddMembers = int (KRTune::*)(std::list<int>& members);

    // Keeps a reference to voc; null takes the process vocabulary on first use.
    explicit KRTune(KRAVOC* voc = nullptr);
    ~KRTune();
    KRTune(const KRTune&) = delete;
    KRTune& operator=(const KRTune&) = delete;

    // The checker's vocabulary, taking the process vocabulary when it has none.
    KRAVOC* getVOC();

    // Evaluates every formula on the values; each violation is appended to
    // failures (they refer to this checker's formulas). 0, or the first
    // error's code, the failures found until then kept.
    int checkParameters(const ParamsMap& values, std::list<TuneFailure>& failures);

    // The name of a parameter index ("QOS" for the pseudo-parameter); null
    // for an index never given out.
    const char* getByIndex(int index) const;

    const KRARequestErrorData& getLastError() const { return m_lastError; }
    // Records code and the format with its first "%s" replaced by argument
    // (when given); the text also becomes the process-wide last error, as
    // data. Returns code.
    int setLastError(int code, const char* format, const char* argument = nullptr);

    // The one-time preparation; 0, or -2 with the reason recorded.
    int init();
    // Registers name with the next index; entry (when not null) receives its
    // table entry. -2 when the name is registered already.
    int getNewIndex(const std::string& name, ParamsValue** entry);
    // Fills the members of QOS: every QoS parameter whose complexity is not 2.
    int addQOStoIndex(std::list<int>& members);
    // Compiles a formula text into program; 0, or -1.
    int formFormula(const std::string& text, PolishN& program);
    // Evaluates program on values (by parameter index), member standing for
    // the pseudo-parameter; indexes receives every parameter read. 1 when it
    // gives exactly 0 or divides by zero (violated), 0 otherwise or when the
    // member has no value, -1 for a malformed program, -3 for a parameter
    // without a value.
    int checkByFormula(const ValueTable& values, const PolishN& program, std::set<int>& indexes,
                       int member);

    // Pseudo-parameter name -> the operation that fills its member list.
    static HashMap<std::string, AddMembers> MultipleTuneMap;

private:
    // A cursor on the vocabulary, loading it when it can be loaded; null when
    // nothing is held.
    KRAVOCIterator* openVocabulary();
    int registerQOSParameters();
    int registerPseudoParameters();
    int compileFormulas();
    // Compiles an identifier token into a parameter or pseudo-parameter term.
    int identifierTerm(const std::string& token, term_t& term, PolishN& program);
    void resetTables();

    int m_counter;
    std::map<std::string, ParamsValue> m_params;
    std::vector<std::string> m_names;
    std::list<KRFormula> m_formulas;
    char m_initialised;
    KRAVOC* m_voc;
    KRARequestErrorData m_lastError;
};
