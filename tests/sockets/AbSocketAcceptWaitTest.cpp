// accept's waiting in 2-second rounds. The shortest time-out the flags word
// can ask for is one minute, so these tests have a program of their own that
// runs beside the others.

#include "SocketFixture.h"

#include <thread>

using AcceptWait = LayerStarted;

TEST_F(AcceptWait, OneMinuteLimitTimesOut)
{
    AbSocket listener(SOCK_STREAM, 0, 1);
    ASSERT_TRUE(listener.listen(0, nullptr));
    DWORD began = GetTickCount();
    WSASetLastError(0);
    EXPECT_EQ(listener.accept(nullptr, 0), nullptr);
    EXPECT_EQ(AbSocket::lastError(), WSAETIMEDOUT);
    EXPECT_GE(GetTickCount() - began, 60000u);
}

TEST_F(AcceptWait, NoLimitKeepsWaitingAcrossRounds)
{
    // The receive-wait bits do not bound accept.
    AbSocket listener(SOCK_STREAM, 0, AbSocket::waitMinutes | AbSocket::waitSeconds);
    sockaddr_in at = loopbackAt(0);
    ASSERT_TRUE(listener.listen(0, &at));
    SOCKET client = INVALID_SOCKET;
    std::thread late([&] { Sleep(5000); client = rawConnect(ntohs(at.sin_port)); });
    AbSocket* connection = listener.accept(nullptr, 0);
    late.join();
    ASSERT_NE(connection, nullptr);
    delete connection;
    closesocket(client);
}
