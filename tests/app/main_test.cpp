// The quarnel executable as a user starts it from a terminal: help without a
// display, a plain message when there is no display, drive errors.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    bool crashed = false;
    QString out, err;
};

// Runs quarnel with a display environment of the test's choosing.
Run runQuarnel(const QStringList& args, const QStringList& setEnv = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    for (const QString& kv : setEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUARNEL_BIN_DIR "/quarnel"), args);
    Run r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

class MainTest : public QObject {
    Q_OBJECT
private slots:
    void helpNeedsNoDisplay();
    void noDisplayIsAPlainMessage_data();
    void noDisplayIsAPlainMessage();
    void driveThatCannotBeOpened();
    void demoSetIsWrittenBeforeTheDisplayIsNeeded();
    void usageErrors_data();
    void usageErrors();
};

void MainTest::helpNeedsNoDisplay()
{
    Run r = runQuarnel({"--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith(QStringLiteral("Usage: quarnel [DRIVE OPTIONS] [IMAGE...] [--help]")));
    for (const char* option : {"--floppy PATH", "--disk PATH", "--demo", "--backend", "--geometry",
                               "--read-only", "--bad-sectors"})
        QVERIFY2(r.out.contains(QString::fromLatin1(option)), option);
}

void MainTest::noDisplayIsAPlainMessage_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::newRow("nothing set") << QStringList{};
    QTest::newRow("xcb without DISPLAY") << QStringList{"QT_QPA_PLATFORM=xcb"};
    // Qt itself finds out that the display is not there.
    QTest::newRow("DISPLAY without a server") << QStringList{"DISPLAY=:4711"};
}

void MainTest::noDisplayIsAPlainMessage()
{
    QFETCH(QStringList, env);
    QTemporaryDir dir;
    QString image = dir.filePath(QStringLiteral("a.img"));
    QFile f(image);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(1024 * 1024));
    f.close();
    Run r = runQuarnel({"--disk", image}, env);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("quarnel: no display could be opened")), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("quarnel-cli")));
}

void MainTest::driveThatCannotBeOpened()
{
    // Reported before a display is needed, naming the drive and its path.
    Run r = runQuarnel({"--floppy", "/nonexistent-quarnel/f.img"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith(QStringLiteral("quarnel: cannot open fd1 '/nonexistent-quarnel/f.img'")),
             qPrintable(r.err));
    QVERIFY(!r.err.contains(QStringLiteral("no display")));
}

void MainTest::demoSetIsWrittenBeforeTheDisplayIsNeeded()
{
    QTemporaryDir dir;
    QString demo = dir.filePath(QStringLiteral("demo"));
    Run r = runQuarnel({"--demo=" + demo});
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);  // the drives are there; the display is not
    QVERIFY2(r.err.contains(QStringLiteral("no display could be opened")), qPrintable(r.err));
    for (const char* image : {"fd1.img", "fd2.img", "hd1.img"})
        QVERIFY2(QFile::exists(demo + "/" + image), image);
}

void MainTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown argument") << QStringList{"--frobnicate"} << "unknown argument '--frobnicate'";
    // A file named without an option is an image to open: one that is not
    // there is a drive that cannot be opened.
    QTest::newRow("a missing image") << QStringList{"/nonexistent-quarnel/disk.img"}
                                     << "cannot open hd1 '/nonexistent-quarnel/disk.img'";
    QTest::newRow("an option after all") << QStringList{"-x"} << "unknown argument '-x'";
    QTest::newRow("missing value") << QStringList{"--disk"} << "--disk wants a value";
    QTest::newRow("bad back-end") << QStringList{"--backend", "floppy"} << "--backend wants device or bios";
    QTest::newRow("Qt option without value") << QStringList{"-platform"} << "-platform wants a value";
}

void MainTest::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Run r = runQuarnel(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

QTEST_MAIN(MainTest)
#include "main_test.moc"
