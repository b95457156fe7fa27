// A hosted session and a client on loopback, both in this process over the real session
// service: a client that joins and never begins a copy holds the session's one place only
// until the host's deadline, and then loses its session.
#include "bridge/hostedcopy.h"
#include "net/sessionroles.h"
#include "net/sessionrolesview.h"
#include "transfer/support/recordingviews.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class RolesLog final : public SessionRolesView {
public:
    QStringList log;
    QStringList events;

    void LogMessage(const QString& text) override { log << text; }
    void SearchStarted() override {}
    void SearchEnded() override {}
    void ClearSessionRows() override {}
    void AddSessionRow(const QString&, const QString&) override {}
    void SetCopyEnabled(bool) override {}
    void ShowStatus(const QString&) override {}
    void ShowError(const QString& text) override { log << "error: " + text; }
    void SessionEventArrived(const SessionEvent& event) override
    {
        static const char* const names[] = {"client joined", "client left", "session lost"};
        events << QString::fromLatin1(names[int(event.kind)]);
    }
};

} // namespace

class TestHostedCopy : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A discovery port and settings of this test's own.
        const std::string port = std::to_string(20000 + ::getpid() % 20000);
        ::setenv("FERROWARDEN_DISCOVERY_PORT", port.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("cfg")).constData(), 1);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")).constData(), 1);
        QVERIFY(QDir().mkpath(dir.filePath("in")));
    }

    void aClientThatNeverBeginsACopyIsDroppedAtTheDeadline()
    {
        QObject hostOwner;
        RolesLog hostRoles;
        RecordingView receiving;
        SessionRoles host(&hostOwner, hostRoles, QStringLiteral("host"));
        QVERIFY(host.InitNetworking());
        HostedCopy hosted(host, receiving);
        HostOptions options{.label = QStringLiteral("Deadline"), .directory = dir.filePath("in")};
        options.beginWithin = std::chrono::milliseconds(300);
        QVERIFY(hosted.Host(options));

        QObject clientOwner;
        RolesLog clientRoles;
        SessionRoles client(&clientOwner, clientRoles, QStringLiteral("client"));
        QVERIFY(client.InitNetworking(QStringLiteral("127.0.0.1")));
        client.SearchSessions();
        QTRY_VERIFY_WITH_TIMEOUT(client.SearchDone(), 5000);
        QVERIFY(client.JoinSession(0));
        QTRY_VERIFY_WITH_TIMEOUT(hostRoles.events.contains("client joined"), 5000);

        // It sends nothing: the host drops it, and its session is gone.
        QTRY_VERIFY_WITH_TIMEOUT(
            receiving.log.filter("Dropped the client: it did not begin its copy within").size() == 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(hostRoles.events.contains("client left"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(clientRoles.events.contains("session lost"), 5000);
        hosted.End();
    }
};

QTEST_GUILESS_MAIN(TestHostedCopy)
#include "tst_hostedcopy.moc"
