// Reading and rewriting configuration files: a 500-line VE file (the 27
// keys, 30 QoS keys and 400 lines the agent does not own) and a node file
// (the 24 keys and 400 other lines), each read into a fresh configuration
// and written back over itself. Beside them the floor a user would write: a
// std::getline + find('=') reader into a std::map, written back line by line
// with the map's values.
#include "VEBenchData.h"

#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRADirectVEConfigPacker.h"
#include "lib/vemodel/KRAVEDirect.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The QoS keys are registered in the vocabulary; the foreign lines are appended to both files.
constexpr int kQoS = 30;
constexpr int kForeign = 400;

std::string qosName(int q)
{
    return "QOSKEY" + std::to_string(q);
}

const KRAVOC* vocabulary()
{
    // Registered once and reused by every VE packer. Odd QoS keys are marked complex 2, and veFile
    // gives them "100:200" where even keys get "300".
    static KRAVOCLocal* voc = [] {
        std::string parameters;
        for (int q = 0; q < kQoS; ++q)
            parameters += voctest::parameter(qosName(q), std::string("<category>qos</category>") +
                                                             (q % 2 ? "<complex>2</complex>" : ""));
        return voctest::registeredQoSVocabulary("conffile-bench", parameters);
    }();
    return voc;
}

// Lines the agent does not own: shell comments, blank lines and variables
// of other tools.
void foreignLines(std::string& text)
{
    // Of the 400 lines, i % 4 gives 100 comments, 100 blank lines and 200 variables of other
    // tools.
    for (int i = 0; i < kForeign; ++i) {
        if (i % 4 == 0)
            text += "# note " + std::to_string(i) + " about the settings below\n";
        else if (i % 4 == 1)
            text += "\n";
        else
            text += "TOOL_SETTING_" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
    }
}

const std::string& veFile()
{
    // Built once: a header comment, the agent's keys, 30 QoS lines and then the foreign lines.
    static std::string text = [] {
        std::string t = "#<agent>: a web server\n";
        t +=
            "HOSTNAME=\"ve101.example.com\"\nVE_TYPE=\"regular\"\nNAMESERVER=\"10.0.0.1 10.0.0.2 "
            "\"\n"
            "RATE=\"eth0:1:8000 \"\nVE_ROOT=\"/kr/root/$VEID\"\nVE_PRIVATE=\"/kr/private/$VEID\"\n"
            "IP_ADDRESS=\"10.1.1.1 10.1.1.2 10.1.1.3 \"\nSEARCHDOMAIN=\"example.com \"\n"
            "TEMPLATES=\"www/5 sqldb/8 \"\nOSTEMPLATE=\"gentoo/7\"\nDISTRIBUTION=\"gentoo-7\"\n"
            "ONBOOT=\"yes\"\nCLASSID=\"2\"\nRATEBOUND=\"no\"\nOFFLINE_MANAGEMENT=\"yes\"\n"
            "NBH_HOSTNAME=\"a b \"\nNBH_SERVICE=\"http \"\nNBH_IP=\"10.2.2.2\"\nNBH_ENABLE=\"no\"\n"
            "ALLOWREBOOT=\"yes\"\nOFFLINE_SERVICE=\"web ssh \"\nKRCACHE=\"c1 \"\n"
            "IPTABLES=\"ipt_REJECT ipt_tos \"\nDISABLED=\"no\"\nORIGIN_SAMPLE=\"basic\"\n"
            "CONFIG_CUSTOMIZED=\"no\"\nSLMMODE=\"all\"\n";
        for (int q = 0; q < kQoS; ++q)
            t += qosName(q) + "=\"" + (q % 2 ? "100:200" : "300") + "\"\n";
        foreignLines(t);
        return t;
    }();
    return text;
}

const std::string& nodeFile()
{
    static std::string text = [] {
        std::string t =
            "RATE=\"eth0:1:8000 eth0:2:4000 \"\nBANDWIDTH=\"eth0:100000 "
            "\"\nTOTALRATE=\"eth0:1:4000 \"\n"
            "VE_ROOT=\"/kr/root/$VEID\"\nVE_PRIVATE=\"/kr/private/$VEID\"\nLOCKDIR=\"/kr/lock\"\n"
            "ONBOOT=\"yes\"\nTEMPLATE=\"/kr/template\"\nTRAFFIC_ACCOUNTING=\"yes\"\n"
            "TRAFFIC_SHAPING=\"no\"\nLOGFILE=\"/var/log/kr.log\"\nACTIONLOGDIR=\"/kr/actionlog\"\n"
            "LOG_LEVEL=\"0\"\nDISK_QUOTA=\"yes\"\nREMOVEMIGRATED=\"no\"\nCONTROLPANEL_PORT="
            "\"4643\"\n"
            "NBH=\"no\"\nALLOWREBOOT=\"yes\"\nDEF_OSTEMPLATE=\"gentoo-7\"\nCONFIGFILE=\"basic\"\n"
            "OFFLINE_MANAGEMENT=\"yes\"\nOFFLINE_SERVICE=\"web \"\nIPTABLES=\"ipt_REJECT \"\n"
            "HTTP_PROXY=\"\"\n";
        foreignLines(t);
        return t;
    }();
    return text;
}

// Each run gets fresh in-memory buffers and a fresh packer, so nothing carries over between runs.
// The file is parsed into the packer, then serialized with the original text given as old. Bytes
// count the file twice, once read and once written.
template <class Packer, class Make>
void readAndRewrite(benchmark::State& state, const std::string& file, Make make)
{
    // The vocabulary is registered before timing, so registration stays out of the first run.
    vocabulary();
    for (auto _ : state) {
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        std::unique_ptr<Packer> packer(make(bufs.get()));
        KRAConfigEntry entry;
        std::istringstream in(file);
        KRAVEDirect::parseConfigFromStream(entry, *packer, in);
        std::stringstream out(std::ios::in | std::ios::out);
        std::istringstream old(file);
        KRAVEDirect::serializeConfigToStream(*packer, out, &old, false);
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()) * 2);
}

void BM_VEFile_Packer(benchmark::State& state)
{
    // The VE packer takes the vocabulary that holds the QoS keys; the node packer takes only the
    // buffers.
    readAndRewrite<KRADirectVEConfigPacker>(state, veFile(), [](KRAVMAccessBufs* bufs) {
        return new KRADirectVEConfigPacker(bufs, vocabulary());
    });
}
// Every row has a fixed 10000 iterations, so packer rows and map rows run the same count.
BENCHMARK(BM_VEFile_Packer)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_NodeFile_Packer(benchmark::State& state)
{
    readAndRewrite<KRADirectKRConfigPacker>(
        state, nodeFile(), [](KRAVMAccessBufs* bufs) { return new KRADirectKRConfigPacker(bufs); });
}
BENCHMARK(BM_NodeFile_Packer)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// The floor: the plain reader and writer a user would write.
void plainReadAndRewrite(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        std::map<std::string, std::string> values;
        std::istringstream in(file);
        for (std::string line; std::getline(in, line);) {
            size_t equals = line.find('=');
            // Blank lines have no '=', and that test comes first, so line[0] is never read on an
            // empty line; comment lines are skipped even when they hold '='.
            if (equals == std::string::npos || line[0] == '#')
                continue;
            std::string value = line.substr(equals + 1);
            // One pair of surrounding quotes is stripped. For example,
            // HOSTNAME="ve101.example.com" stores ve101.example.com, and HTTP_PROXY="" (size 2)
            // stores an empty value.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // A key seen again overwrites the earlier value.
            values[line.substr(0, equals)] = value;
        }
        std::ostringstream out;
        std::istringstream old(file);
        for (std::string line; std::getline(old, line);) {
            size_t equals = line.find('=');
            // The rewrite walks the old text line by line: a line whose key is in the map is
            // written again with its value in quotes, and any other line is copied as it was.
            // Every line ends in '\n'.
            auto it =
                equals == std::string::npos ? values.end() : values.find(line.substr(0, equals));
            if (it == values.end())
                out << line << '\n';
            else
                out << it->first << "=\"" << it->second << "\"\n";
        }
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()) * 2);
}

void BM_VEFile_PlainMap(benchmark::State& state)
{
    plainReadAndRewrite(state, veFile());
}
BENCHMARK(BM_VEFile_PlainMap)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_NodeFile_PlainMap(benchmark::State& state)
{
    plainReadAndRewrite(state, nodeFile());
}
BENCHMARK(BM_NodeFile_PlainMap)->Iterations(10000)->Unit(benchmark::kMicrosecond);

} // namespace

// The library's own main runs the rows; unlike the other comparisons, no same-work check comes
// first.
BENCHMARK_MAIN();
