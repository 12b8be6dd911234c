// A first program on the libraries: builds a message with a cursor, prints
// its text form, and sends it to a peer over a socket pair, where it is read
// back and answered. Builds against the installed libraries with
//   g++ -std=c++17 hello_message.cpp $(pkg-config --cflags --libs libkraconnection)
#include <common/AutoDestroy.h>
#include <common/ErrorMessage.h>
#include <connection/KRAIOPipe.h>
#include <msg/KRAMessage.h>
#include <msg/KRAMessageIterator.h>
#include <msg/KRAMsgFactory.h>
#include <msg/KRAProtocol.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "%s failed: %s\n", what, getErrorMessage());
    return 1;
}

// A request to the operator "vem": <packet><data><vem><get_info><veid>101...
KRAMessage* buildRequest()
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message || message->create("packet") != 0)
        return nullptr;
    message->setVersion(KRA_PROTOCOL_VERSION);
    message->setID("hello-1");
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor->newChild("target", "") != 0 || cursor->putValue("vem", "") != 0 ||
        cursor->seekUp() != 0 || cursor->newChild("data", "") != 0 ||
        cursor->newChild("vem", "") != 0 || cursor->newChild("get_info", "") != 0 ||
        cursor->putValue(101, "veid") != 0) {
        message->destroy();
        return nullptr;
    }
    return message;
}

} // namespace

int main()
{
    auto_destroy<KRAMessage> request(buildRequest());
    if (!request.get())
        return fail("building the request");

    // The text form: the same tree as XML.
    char* text = request->toText();
    if (!text)
        return fail("printing the request");
    std::printf("request:\n%s\n", text);
    std::free(text);

    // A connected pair of local sockets, one pipe on each end.
    int ours = -1;
    int theirs = -1;
    if (KRAIOPipe::createPipes(ours, theirs, false) != 0)
        return fail("creating the socket pair");
    auto_destroy<KRAIOPipe> client(new KRAIOPipe);
    auto_destroy<KRAIOPipe> server(new KRAIOPipe);
    KRAIOPipe::setBlocking(ours);
    client->attach(ours, ours);
    server->attach(theirs, theirs);

    // writeMessage takes the message whatever happens.
    if (client->writeMessage(buildRequest()) != 0)
        return fail("sending the request");
    KRAMessage* received = nullptr;
    if (server->readMessage(received) != 0)
        return fail("receiving the request");
    auto_destroy<KRAMessage> arrived(received);

    KRAMessageIteratorPtr cursor(arrived->newIterator());
    int veid = 0;
    std::string id;
    if (cursor->getValue(&veid, "/data/vem/get_info/veid") != 0 || arrived->getID(&id) != 0)
        return fail("reading the request");
    std::printf("received request %s for VE %d\n", id.c_str(), veid);

    // An element name the protocol does not know is refused, and the last
    // error says why.
    if (cursor->newChild("no_such_element", "") != 0)
        std::printf("refused: %s\n", getErrorMessage());
    return 0;
}
