/*
 * Table-driven tests of how rack-monitord's command line and configuration file become a
 * ServiceOptions, and of the rack name chosen when none is given. A function ending in _data fills
 * a table, and Qt Test then runs the function of the same name once for each row. A row that goes
 * through the parser has its own temporary folder with the configuration written into it, and the
 * arguments point there. The parser answers -1 when the options are accepted, and the fields are
 * then compared; it answers 2 when they are refused, and the message is compared instead. The
 * default names are checked directly, as plain strings, without a file or a device.
 */
#include "service/ServiceOptions.h"
#include "sim/PseudoTerminal.h"
#include "site/RackName.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

// A configuration of exactly the given size: one setting, then a comment that fills it up.
QByteArray configOfSize(qsizetype bytes)
{
    // 16 bytes: 15 for the setting with its line end, 1 for the "#" that turns the filler into a
    // comment. The setting comes first, so a reader that got the whole file shows the threshold
    // 30.
    const QByteArray setting = "threshold = 30\n#";
    // The 1 taken off is for the closing line end: 65536 bytes asked give 16 + 65519 + 1. Below 17
    // bytes the filler is empty and the result is longer than asked.
    return setting + QByteArray(bytes - setting.size() - 1, 'x') + '\n';
}

} // namespace

// The slots are found by name: a test and its table belong together only through the _data suffix,
// so both have to be renamed together.
class TestServiceOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each row, not just once for each function, so a COM1_DEVICE set
    // where the tests are run is gone before the row parses its options.
    void init() { qunsetenv("COM1_DEVICE"); }
    void options_data();
    void options();
    void rackFromTheFileName_data();
    void rackFromTheFileName();
    void defaultRackNames_data();
    void defaultRackNames();
    void socketAndState_data();
    void socketAndState();
};

// A row is: arguments, file content, status, error, expected fields. The content is written to
// rack-one.conf even when no argument names that file, and the password file rows use the same
// column for a password file's content.
void TestServiceOptions::options_data()
{
    // CONFIG in the arguments and the error stands for the path of a file holding config,
    // MADE_FIFO for a FIFO's, MADE_PTY for a pseudo-terminal's slave device.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("config");
    // -1 for options accepted, 2 for options refused. options() takes a negative status as the
    // sign that the expected fields are to be compared.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("expected"); // device, threshold, rack, metrics, log

    // One file with the forms a configuration may take: both kinds of comment line, a blank line,
    // plain values and a quoted one. It sets no rack on purpose of the rows using it, which expect
    // "rack-one" from the file's name unless the command line gives a rack.
    const QByteArray full = "# rack one\n"
                            "device = /dev/ttyUSB0\n"
                            "threshold = 30\n"
                            "\n"
                            "; the textfile\n"
                            "metrics-file = /var/lib/prometheus/node-exporter/rack-one.prom\n"
                            "readings-log = \"/var/log/rack-monitor/one.csv\"\n";
    // With no device given the device stays empty, while the rack is still named ttyS0.
    QTest::newRow("defaults") << QStringList{} << QByteArray() << -1 << QString()
                              << QStringList{"", "60", "ttyS0", "", ""};
    QTest::newRow("command line") << QStringList{"--device",       "/dev/pts/7",
                                                 "--threshold",    "45",
                                                 "--rack",         "r-1_a",
                                                 "--metrics-file", "/tmp/m.prom",
                                                 "--readings-log", "/tmp/l.csv"}
                                  << QByteArray() << -1 << QString()
                                  << QStringList{"/dev/pts/7", "45", "r-1_a", "/tmp/m.prom",
                                                 "/tmp/l.csv"};
    // The quotes around the readings-log value are not part of it: the expected path has none.
    QTest::newRow("config file") << QStringList{"--config", "CONFIG"} << full << -1 << QString()
                                 << QStringList{"/dev/ttyUSB0", "30", "rack-one",
                                                "/var/lib/prometheus/node-exporter/rack-one.prom",
                                                "/var/log/rack-monitor/one.csv"};
    // --threshold stands before --config here and --rack after it: the command line wins by where
    // a value comes from, not by the order of the arguments. The device and the two files still
    // come from the configuration.
    QTest::newRow("the command line wins")
        << QStringList{"--threshold", "70", "--config", "CONFIG", "--rack", "b2"} << full << -1
        << QString()
        << QStringList{"/dev/ttyUSB0", "70", "b2",
                       "/var/lib/prometheus/node-exporter/rack-one.prom",
                       "/var/log/rack-monitor/one.csv"};
    // "$" marks hexadecimal: $3C is 3 * 16 + 12 = 60.
    QTest::newRow("threshold in hexadecimal, as the window takes it")
        << QStringList{"--threshold", "$3C"} << QByteArray() << -1 << QString()
        << QStringList{"", "60", "ttyS0", "", ""};
    // 0 is itself allowed; the refused neighbours, -1 and 101, have rows of their own below.
    QTest::newRow("threshold bounds") << QStringList{"--threshold", "0"} << QByteArray() << -1
                                      << QString() << QStringList{"", "0", "ttyS0", "", ""};

    // Refused rows carry an empty list, as options() does not look at the fields after a refusal.
    const QStringList none;
    QTest::newRow("threshold above 100") << QStringList{"--threshold", "101"} << QByteArray() << 2
                                         << "--threshold 101 is not within 0 to 100" << none;
    QTest::newRow("threshold negative") << QStringList{"--threshold", "-1"} << QByteArray() << 2
                                        << "--threshold -1 is not within 0 to 100" << none;
    // The second character is the letter O, not a zero: a number is not read up to the first wrong
    // character, which would give 6.
    QTest::newRow("threshold no number")
        << QStringList{"--threshold", "6O"} << QByteArray() << 2
        << "--threshold: '6O' is not a valid integer value" << none;
    // Written with "=", so that the blank is plainly part of the value; it is not trimmed away.
    QTest::newRow("threshold trailing blank")
        << QStringList{"--threshold=60 "} << QByteArray() << 2
        << "--threshold: '60 ' is not a valid integer value" << none;
    // 4294967356 is 2^32 + 60. Cut to 32 bits it would be 60, a valid threshold, so the overflow
    // has to be noticed while the number is read.
    QTest::newRow("threshold beyond 32 bits")
        << QStringList{"--threshold", "4294967356"} << QByteArray() << 2
        << "--threshold: '4294967356' is not a valid integer value" << none;
    QTest::newRow("rack with a quote")
        << QStringList{"--rack", "a\"} 1"} << QByteArray() << 2
        << "--rack 'a\"} 1': only letters, digits, _ and - (at most 64)" << none;
    QTest::newRow("rack with a slash")
        << QStringList{"--rack", "../x"} << QByteArray() << 2
        << "--rack '../x': only letters, digits, _ and - (at most 64)" << none;
    // An empty value has its own message, ahead of the one about the letters a name may hold.
    QTest::newRow("rack empty") << QStringList{"--rack="} << QByteArray() << 2
                                << "--rack needs a value" << none;
    QTest::newRow("unknown option") << QStringList{"--start"} << QByteArray() << 2
                                    << "Unknown option 'start'; see --help" << none;
    QTest::newRow("missing value") << QStringList{"--device"} << QByteArray() << 2
                                   << "Missing value after '--device'; see --help" << none;
    QTest::newRow("argument") << QStringList{"/dev/ttyS1"} << QByteArray() << 2
                              << "unexpected argument '/dev/ttyS1'; see --help" << none;
    QTest::newRow("no config file")
        << QStringList{"--config", "/nonexistent/r.conf"} << QByteArray() << 2
        << "cannot read the configuration /nonexistent/r.conf: No such file or directory" << none;
    // Lines are counted from 1, and the valid first line shows that the number is that of the
    // offending line.
    QTest::newRow("config unknown key")
        << QStringList{"--config", "CONFIG"} << QByteArray("device = /dev/x\nstart = yes\n") << 2
        << "CONFIG:2: unknown key 'start'" << none;
    // Section headers, as INI files have them, are not part of the format.
    QTest::newRow("config not a key") << QStringList{"--config", "CONFIG"} << QByteArray("[rack]\n")
                                      << 2 << "CONFIG:1: not a \"key = value\" line" << none;
    // A repeated key is an error at its second line, rather than the last value winning silently.
    QTest::newRow("config key twice")
        << QStringList{"--config", "CONFIG"} << QByteArray("rack = a\nrack = b\n") << 2
        << "CONFIG:2: 'rack' given twice" << none;
    // A value from the file is named by its file, line and key; from the command line, by its
    // option.
    QTest::newRow("config bad threshold")
        << QStringList{"--config", "CONFIG"} << QByteArray("rack = a\nthreshold = hot\n") << 2
        << "CONFIG:2: threshold: 'hot' is not a valid integer value" << none;
    QTest::newRow("config threshold above 100")
        << QStringList{"--config", "CONFIG"} << QByteArray("threshold = 101\n") << 2
        << "CONFIG:1: threshold 101 is not within 0 to 100" << none;
    // Both values are bad, and only the one that counts is reported: "hot" is overridden, so it is
    // not judged. The last row of this table shows the same for a rack.
    QTest::newRow("config bad threshold overridden by a bad one")
        << QStringList{"--config", "CONFIG", "--threshold", "101"}
        << QByteArray("threshold = hot\n") << 2 << "--threshold 101 is not within 0 to 100" << none;
    QTest::newRow("config empty device")
        << QStringList{"--config", "CONFIG"} << QByteArray("\ndevice =\n") << 2
        << "CONFIG:2: device needs a value" << none;
    // 5 + 110 = 115 bytes, over the limit of 107: on Linux a socket address has 108 bytes for the
    // path, one of them for the closing zero.
    const QString longSocket = QStringLiteral("/run/") + QString(110, QLatin1Char('s'));
    QTest::newRow("socket path too long")
        << QStringList{"--socket", longSocket} << QByteArray() << 2
        << QStringLiteral("--socket %1 is longer than a socket's path may be (107 bytes)")
               .arg(longSocket)
        << none;
    QTest::newRow("config socket path too long")
        << QStringList{"--config", "CONFIG"} << ("socket = " + longSocket.toUtf8() + "\n") << 2
        << QStringLiteral("CONFIG:1: socket %1 is longer than a socket's path may be (107 bytes)")
               .arg(longSocket)
        << none;
    QTest::newRow("config empty socket")
        << QStringList{"--config", "CONFIG"} << QByteArray("socket =\n") << 2
        << "CONFIG:1: socket needs a value" << none;
    QTest::newRow("state folder empty")
        << QStringList{"--state-dir="} << QByteArray() << 2 << "--state-dir needs a value" << none;
    QTest::newRow("config mqtt-control neither true nor false")
        << QStringList{"--config", "CONFIG"}
        << QByteArray("mqtt = mqtt://b\nmqtt-control = maybe\nrack = r\n") << 2
        << "CONFIG:2: mqtt-control maybe: expected true or false" << none;
    // Removing the rack from the broker is a command, never a setting a start would repeat.
    QTest::newRow("mqtt-forget without mqtt")
        << QStringList{"--config", "CONFIG", "--mqtt-forget"} << QByteArray("rack = r\n") << 2
        << "--mqtt-forget needs mqtt, on the command line or in the configuration" << none;
    QTest::newRow("config mqtt-forget")
        << QStringList{"--config", "CONFIG"}
        << QByteArray("mqtt = mqtt://b\nrack = r\nmqtt-forget = true\n") << 2
        << "CONFIG:3: unknown key 'mqtt-forget'" << none;
    QTest::newRow("config bad rack")
        << QStringList{"--config", "CONFIG"} << QByteArray("rack = not ok\n") << 2
        << "CONFIG:1: rack 'not ok': only letters, digits, _ and - (at most 64)" << none;
    QTest::newRow("config bad broker")
        << QStringList{"--config", "CONFIG"} << QByteArray("# broker\nmqtt = http://b\n") << 2
        << "CONFIG:2: mqtt http://b: expected mqtt://host[:port] or mqtts://host[:port]" << none;
    // "60 # sixty" is no integer either, but the message about comments comes first, as it tells
    // the user what to change.
    QTest::newRow("config inline comment")
        << QStringList{"--config", "CONFIG"} << QByteArray("threshold = 60 # sixty\n") << 2
        << "CONFIG:1: threshold: comments go on a line of their own (a value holding \" #\" "
           "or \" ;\" goes in quotes)"
        << none;
    // The same rule after a closing quote: what follows the quoted value is not dropped.
    QTest::newRow("config inline comment after quotes")
        << QStringList{"--config", "CONFIG"} << QByteArray("rack = \"a\" ; the first\n") << 2
        << "CONFIG:1: rack: comments go on a line of their own (a value holding \" #\" or \" "
           ";\" goes in quotes)"
        << none;
    // The counterpart of the two rows above: within quotes " #" belongs to the value, and the path
    // keeps its blank and its hash.
    QTest::newRow("config quoted value with a hash")
        << QStringList{"--config", "CONFIG"} << QByteArray("readings-log = \"/tmp/a #1.csv\"\n")
        << -1 << QString() << QStringList{"", "60", "rack-one", "", "/tmp/a #1.csv"};
    // Only a small regular file is read: a FIFO would block the start for ever, a device give
    // nothing or endless bytes.
    QTest::newRow("config FIFO") << QStringList{"--config", "MADE_FIFO"} << QByteArray() << 2
                                 << "cannot read the configuration MADE_FIFO: it is a FIFO" << none;
    // The slave side of a pseudo-terminal is a character device, so the row needs no real hardware
    // and no special rights.
    QTest::newRow("config device")
        << QStringList{"--config", "MADE_PTY"} << QByteArray() << 2
        << "cannot read the configuration MADE_PTY: it is a device node" << none;
    // Exactly 65536 bytes are still accepted, and one more, in the next row, is refused. The
    // threshold 30 shows that the content was used, not just tolerated.
    QTest::newRow("config of 64 KiB")
        << QStringList{"--config", "CONFIG"} << configOfSize(64 * 1024) << -1 << QString()
        << QStringList{"", "30", "rack-one", "", ""};
    QTest::newRow("config larger than 64 KiB")
        << QStringList{"--config", "CONFIG"} << configOfSize(64 * 1024 + 1) << 2
        << "cannot read the configuration CONFIG: it is larger than 64 KiB" << none;
    // Ends with an option that still lacks its value: each row using it adds the path of the
    // password file.
    const QStringList broker{"--mqtt", "mqtt://b", "--mqtt-user", "u", "--mqtt-password-file"};
    QTest::newRow("password file FIFO")
        << (broker + QStringList{"MADE_FIFO"}) << QByteArray() << 2
        << "--mqtt-password-file: cannot read the MQTT password file MADE_FIFO: it is a FIFO"
        << none;
    QTest::newRow("password file device")
        << (broker + QStringList{"MADE_PTY"}) << QByteArray() << 2
        << "--mqtt-password-file: cannot read the MQTT password file MADE_PTY: it is a device "
           "node"
        << none;
    // Here CONFIG is the password file, not a configuration. A 7-byte first line is filled with
    // "#" to 65537 bytes, one over the limit, so a usable first line does not save a file that is
    // too large.
    QTest::newRow("password file larger than 64 KiB")
        << (broker + QStringList{"CONFIG"}) << QByteArray("s3cret\n").leftJustified(65537, '#') << 2
        << "--mqtt-password-file: cannot read the MQTT password file CONFIG: it is larger than "
           "64 KiB"
        << none;
    // The message names first where the path was given, by file, line and key, and then the path
    // that could not be read. With the option on the command line, as in the rows above, the
    // option stands in that first place.
    QTest::newRow("CA file from the config")
        << QStringList{"--config", "CONFIG"}
        << QByteArray("mqtt = mqtts://b\nmqtt-ca = /nonexistent/ca\nrack = r\n") << 2
        << "CONFIG:2: mqtt-ca: cannot read the MQTT CA file /nonexistent/ca: No such file or "
           "directory"
        << none;
    QTest::newRow("password file from the config")
        << QStringList{"--config", "CONFIG"}
        << QByteArray("mqtt = mqtt://b\nmqtt-user = u\nmqtt-password-file = /nonexistent/pw\n") << 2
        << "CONFIG:3: mqtt-password-file: cannot read the MQTT password file /nonexistent/pw: No "
           "such file or directory"
        << none;
    // "not ok" would be refused if it were used; overridden by a valid rack, it does not stop the
    // start.
    QTest::newRow("config bad rack overridden")
        << QStringList{"--config", "CONFIG", "--rack", "ok"} << QByteArray("rack = not ok\n") << -1
        << QString() << QStringList{"", "60", "ok", "", ""};
}

// Makes a regular file, a FIFO and a pseudo-terminal for each row, puts their paths where the row
// has placeholders, and parses. The paths are known only at run time, so the table cannot hold
// them.
void TestServiceOptions::options()
{
    // QFETCH finds a column by its name, and its type has to be the one given to addColumn, or the
    // test program aborts.
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, config);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    // The name matters: rows without a rack expect "rack-one", which is this file's name without
    // its suffix.
    const QString configPath = dir.filePath(QStringLiteral("rack-one.conf"));
    QFile file(configPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config);
    // Closing writes out what QFile still buffers; the parser opens the file by its path and would
    // otherwise find it empty or cut short.
    file.close();
    const QString fifoPath = dir.filePath(QStringLiteral("fifo.conf"));
    // mkfifo only creates the entry. Nothing here opens it for writing, so a plain blocking open
    // for reading would hang the test instead of failing it.
    QVERIFY(mkfifo(QFile::encodeName(fifoPath).constData(), 0600) == 0);
    sim::PseudoTerminal terminal;
    QVERIFY(terminal.isOpen());
    terminal.holdDevice(true);
    const QStringList placeholders{QStringLiteral("CONFIG"), QStringLiteral("MADE_FIFO"),
                                   QStringLiteral("MADE_PTY")};
    // In the order of the placeholders, as the loop pairs the two lists by index.
    const QStringList paths{configPath, fifoPath, terminal.devicePath()};
    for (int i = 0; i < placeholders.size(); ++i) {
        // Replaces within an argument too, not only a whole one. The match is case-sensitive, so
        // the option --config is left alone.
        arguments.replaceInStrings(placeholders[i], paths[i]);
        error.replace(placeholders[i], paths[i]);
    }
    // The parser is given the list as a program gets it, with the program's name first; without it
    // the first real argument would be taken for the name.
    arguments.prepend(QStringLiteral("rack-monitord"));

    service::ServiceOptions options;
    QString message;
    QCOMPARE(service::parseServiceOptions(arguments, options, message), status);
    // Compared for accepted rows too: their error is empty, so a message left behind by a
    // successful parse fails the row.
    QCOMPARE(message, error);
    if (status < 0) {
        const QStringList got{options.device, QString::number(options.threshold), options.rack,
                              options.metricsFile, options.readingsLog};
        QCOMPARE(got, expected);
    }
}

// A file name may hold characters that a rack name may not. Without MQTT they become "_"; with
// MQTT, where two racks must not end up under one name, the file is refused unless it sets a rack.
void TestServiceOptions::rackFromTheFileName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("rack"); // empty: refused, pointing at "rack ="

    const QByteArray mqtt = "mqtt = mqtt://127.0.0.1\n";
    QTest::newRow("a name as it is") << "hall-2.conf" << mqtt << "hall-2";
    // "a b" and "a+b" would both be a_b.
    QTest::newRow("a blank, with MQTT") << "a b.conf" << mqtt << QString();
    QTest::newRow("a plus, with MQTT") << "a+b.conf" << mqtt << QString();
    QTest::newRow("a blank, with MQTT and a rack") << "a b.conf" << mqtt + "rack = ab\n"
                                                   << "ab";
    // The same file name as in a refused row above: only the mqtt setting makes the difference.
    QTest::newRow("a blank, without MQTT") << "a b.conf" << QByteArray() << "a_b";
}

void TestServiceOptions::rackFromTheFileName()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, config);
    QFETCH(QString, rack);

    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config);
    file.close();
    service::ServiceOptions options;
    QString message;
    const int status = service::parseServiceOptions(
        {QStringLiteral("rack-monitord"), QStringLiteral("--config"), path}, options, message);
    // Only the parts of the message that matter are checked: that it starts with the file's path,
    // and that it tells the user which line to add. The path is followed by ": " with no line
    // number, as no single line is at fault.
    if (rack.isEmpty()) {
        QCOMPARE(status, 2);
        QVERIFY2(message.startsWith(path + QStringLiteral(": ")), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("'rack = NAME'")), qPrintable(message));
        return;
    }
    QCOMPARE(status, -1);
    QCOMPARE(options.rack, rack);
}

// Only the text of the two paths is used: none of these files or devices has to exist.
void TestServiceOptions::defaultRackNames_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("rack");

    // The configuration's name is preferred to the device's when both are there; the next row has
    // no configuration and falls back to the last part of the device's path.
    QTest::newRow("the instance") << "/etc/rack-monitor/hall-2.conf"
                                  << "/dev/ttyUSB0"
                                  << "hall-2";
    QTest::newRow("the device") << ""
                                << "/dev/ttyUSB0"
                                << "ttyUSB0";
    QTest::newRow("a by-id link")
        << ""
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0"
        << "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0";
    // Each ":" and "." becomes "_", while "-" is allowed and stays: "0000:00:14.0-usb" gives
    // "0000_00_14_0-usb".
    QTest::newRow("a by-path link") << ""
                                    << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"
                                    << "pci-0000_00_14_0-usb-0_2_1_0";
    // In the C++ string "\\" is one backslash, so the file is a\x2db.conf. The backslash alone is
    // replaced; the escape is not turned back into the "-" it stands for.
    QTest::newRow("an instance name systemd escaped") << "/etc/rack-monitor/a\\x2db.conf"
                                                      << ""
                                                      << "a_x2db";
    // Two ports of one adapter, whose names differ only beyond what a name may hold (the
    // hashes as sha1sum gives them).
    const QString adapter = QStringLiteral("/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_"
                                           "UART_Bridge_Controller_3c2f1a0b9e4ded11-if0%1-port0");
    // The first 55 characters. With "-" and 8 hexadecimal digits of the hash that makes 64, the
    // most a name may have; the full names have 82 and differ only in the digit after "if0",
    // beyond the cut. Cutting alone would give both ports the same name.
    const QString kept = QStringLiteral("usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_");
    QTest::newRow("a long name, first port") << "" << adapter.arg(0) << kept + "-7ae16849";
    QTest::newRow("a long name, second port") << "" << adapter.arg(1) << kept + "-4c2a64c9";
    // The hash is of the name as given, before "_" replaced what a name may not hold.
    QTest::newRow("a long name with colons")
        << ""
        << "/dev/serial/by-path/"
           "pci-0000:00:14.0-usb-0:2:1.0:1.0-port0-behind-a-hub-of-four-ports-and-more"
        << "pci-0000_00_14_0-usb-0_2_1_0_1_0-port0-behind-a-hub-of--97adcdb2";
}

void TestServiceOptions::defaultRackNames()
{
    QFETCH(QString, config);
    QFETCH(QString, device);
    QFETCH(QString, rack);

    const QString name = site::defaultRackName(config, device);
    QCOMPARE(name, rack);
    // A default has to pass the same rule as a name the user gives, so that changing the rule
    // without the defaults is noticed here.
    QVERIFY(site::isRackName(name));
}

// The columns after config are what options() leaves out: the socket, the instance, and where the
// threshold in force came from.
void TestServiceOptions::socketAndState_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("socket");
    QTest::addColumn<QString>("instance");
    QTest::addColumn<service::ThresholdOrigin>("thresholdOrigin");

    using service::ThresholdOrigin;
    // With no configuration file there is no file name to take, and the instance is the rack's
    // name.
    QTest::newRow("none") << QStringList{"--rack", "r9"} << QByteArray() << QString() << "r9"
                          << ThresholdOrigin::Default;
    QTest::newRow("from the file, threshold there")
        << QStringList{"--config", "CONFIG"} << QByteArray("socket = /tmp/a.sock\nthreshold = 5\n")
        << "/tmp/a.sock"
        << "rack-one" << ThresholdOrigin::Configuration;
    // Both places give a socket and a threshold. The origin follows the value that won, so it is
    // the command line's, while the instance is still the file's.
    QTest::newRow("the command line wins, threshold there")
        << QStringList{"--config", "CONFIG", "--socket", "/tmp/b.sock", "--threshold", "7"}
        << QByteArray("socket = /tmp/a.sock\nthreshold = 5\n") << "/tmp/b.sock"
        << "rack-one" << ThresholdOrigin::CommandLine;
    // The rack is set to "other" and the instance stays "rack-one": setting a rack does not move
    // what is named after the instance.
    QTest::newRow("the instance is the file's, whatever the rack")
        << QStringList{"--config", "CONFIG"} << QByteArray("rack = other\n") << QString()
        << "rack-one" << ThresholdOrigin::Default;
}

// The instance names the socket's folder and the state file; the rack's name may differ.
void TestServiceOptions::socketAndState()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, config);
    QFETCH(QString, socket);
    QFETCH(QString, instance);
    QFETCH(service::ThresholdOrigin, thresholdOrigin);

    QTemporaryDir dir;
    const QString configPath = dir.filePath(QStringLiteral("rack-one.conf"));
    QFile file(configPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config);
    file.close();
    arguments.replaceInStrings(QStringLiteral("CONFIG"), configPath);
    // Added after the placeholders are replaced, so the rows need not name a state folder. The
    // folder is the row's own and goes away with it.
    arguments << QStringLiteral("--state-dir") << dir.path();
    arguments.prepend(QStringLiteral("rack-monitord"));

    service::ServiceOptions options;
    QString message;
    // This table has accepted rows only; the refused sockets and state folders are in
    // options_data().
    QCOMPARE(service::parseServiceOptions(arguments, options, message), -1);
    QCOMPARE(options.socket, socket);
    QCOMPARE(options.instance, instance);
    QCOMPARE(options.stateDir, dir.path());
    QCOMPARE(options.thresholdOrigin, thresholdOrigin);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because a class with Q_OBJECT is defined in this .cpp rather than in a header.
QTEST_GUILESS_MAIN(TestServiceOptions)
#include "tst_service_options.moc"
