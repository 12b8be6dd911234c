// A stand-in for a client's connection process at its stream socket: it
// listens on the client's stream socket and hands one end of a socket pair
// over as the client's read, write and error descriptors, as the real one
// does at a raw switch; the test or benchmark keeps the other end.
#pragma once

#include "common/AgentPaths.h"
#include "common/FileDescriptors.h"
#include "support/TestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace kraopcommontest {

class StreamStandIn {
public:
    explicit StreamStandIn(const std::string& client)
    {
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        if (getStreamSocketPath(client, &m_path) != 0 || m_path.size() >= sizeof(address.sun_path))
            return;
        strcpy(address.sun_path, m_path.c_str());
        m_listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listening < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair) != 0 ||
            bind(m_listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listening, 1) != 0)
            return;
        m_serving = std::thread([this] {
            m_control = accept(m_listening, nullptr, nullptr);
            for (int i = 0; i < 3 && m_control >= 0; ++i)
                writeFD(m_control, m_pair[0]);
            close(m_pair[0]);
            m_pair[0] = -1;
        });
    }
    ~StreamStandIn()
    {
        served();
        for (int fd : {m_listening, m_pair[0], m_pair[1], m_control}) {
            if (fd >= 0)
                close(fd);
        }
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    // Waits until the operator took the descriptors.
    void served()
    {
        if (m_serving.joinable())
            m_serving.join();
    }
    int clientEnd() const { return m_pair[1]; }
    // The record the operator's end writes on the socket when it closes.
    bool closeRecordCame()
    {
        served();
        int32_t record[2] = {0, 0};
        return kratest::pollReady(m_control, POLLIN, 2000) &&
               read(m_control, record, sizeof(record)) == 8 && record[0] == 1 && record[1] == 1;
    }

private:
    std::string m_path;
    int m_listening = -1;
    int m_pair[2] = {-1, -1};
    int m_control = -1;
    std::thread m_serving;
};

} // namespace kraopcommontest
