#include "mqtt/ModuleLoader.h"

#include <QtTest>

// The loading of the MQTT module: the module as built, and the ways a module cannot be
// loaded, each one line that names the file.
class TestMqttModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsTheBuiltModule();
    void refuses_data();
    void refuses();
};

void TestMqttModule::loadsTheBuiltModule()
{
    QCOMPARE(mqtt::modulePath(), QStringLiteral(RACK_MQTT_MODULE));
    QString error;
    const mqtt::ModuleInterface *module = mqtt::loadModule(error);
    QVERIFY2(module, qPrintable(error));
    QCOMPARE(module->interfaceVersion, mqtt::moduleInterfaceVersion);
    QVERIFY(module->createOutput);
    QVERIFY(module->checkCaFile);
    QVERIFY(module->forget);
    QCOMPARE(mqtt::loadModule(error), module);

    mqtt::Settings settings;
    settings.broker.host = QStringLiteral("127.0.0.1");
    settings.broker.port = 1;
    settings.topicRoot = QStringLiteral("rack-monitor/r1");
    const std::unique_ptr<mqtt::Output> output = module->createOutput(settings, QString());
    QVERIFY(output);
    QVERIFY(!output->finish(std::chrono::milliseconds(0))); // never connected
}

void TestMqttModule::refuses_data()
{
    QTest::addColumn<QString>("module");  // copied to rack-mqtt.so; "text": a text file there
    QTest::addColumn<bool>("dependency"); // the fixtures' library copied beside it
    QTest::addColumn<QString>("path");    // what is loaded; empty: that rack-mqtt.so
    QTest::addColumn<QString>("reason");  // empty: loaded

    const QString needsDependency = QStringLiteral(RACK_FIXTURE_NEEDS_DEPENDENCY);
    QTest::newRow("no file") << QString() << false << QString() << "no such file";
    QTest::newRow("relative path") << QString() << false << "rack-mqtt.so"
                                   << "not an absolute path";
    QTest::newRow("not a library") << "text" << false << QString() << "file too short";
    QTest::newRow("a library, not the module") << QStringLiteral(RACK_FIXTURE_NO_ENTRY) << false
                                               << QString() << "no rack_mqtt_module in it";
    QTest::newRow("built for another version")
        << QStringLiteral(RACK_FIXTURE_STALE) << false << QString()
        << "built for another version of the program";
    // The library missing before it is there: once loaded, it would count for the next module.
    QTest::newRow("a library it needs is missing")
        << needsDependency << false << QString()
        << "librack_fixture_dependency.so: cannot open shared object file";
    QTest::newRow("with the library it needs") << needsDependency << true << QString() << QString();
}

void TestMqttModule::refuses()
{
    QFETCH(QString, module);
    QFETCH(bool, dependency);
    QFETCH(QString, path);
    QFETCH(QString, reason);

    // Copies in a folder of the test's own: each loaded from a path of its own, the fixture's
    // library beside it or not (it finds its libraries in its own folder only).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("rack-mqtt.so"));
    if (module == QLatin1String("text")) {
        QFile text(copy);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a library\n");
    } else if (!module.isEmpty()) {
        QVERIFY(QFile::copy(module, copy));
    }
    if (dependency) {
        const QString library = QStringLiteral(RACK_FIXTURE_DEPENDENCY);
        QVERIFY(QFile::copy(library, dir.filePath(QFileInfo(library).fileName())));
    }
    if (path.isEmpty())
        path = copy;

    QString error;
    const mqtt::ModuleInterface *loaded = mqtt::loadModuleFrom(path, error);
    if (reason.isEmpty()) {
        QVERIFY2(loaded, qPrintable(error));
        QCOMPARE(loaded->interfaceVersion, mqtt::moduleInterfaceVersion);
        return;
    }
    QVERIFY(!loaded);
    QVERIFY2(error.startsWith(QStringLiteral("cannot load the MQTT module %1: ").arg(path)),
             qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestMqttModule)
#include "tst_mqtt_module.moc"
