#include "about/about_u.h"
#include "gui/Application.h"
#include "monitor/Solvek.h"

#include <QtTest>

namespace {

bool aboutClearedBeforeMain = false;

// Notes, as the main window goes, whether the About window is still pointed at.
class NotedEnd : public QObject
{
public:
    using QObject::QObject;
    ~NotedEnd() override { aboutClearedBeforeMain = Form2 == nullptr; }
};

} // namespace

// The application object, created and ended by the test itself, with the program's windows.
class TestApplication : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowGlobalsEndWithTheirWindows();
};

void TestApplication::windowGlobalsEndWithTheirWindows()
{
    {
        int argc = 1;
        char name[] = "tst_application";
        char *argv[] = {name, nullptr};
        gui::Application application(argc, argv);
        application.createForm(Form1);
        application.createForm(Form2);
        QVERIFY(Form1 && Form2);
        QCOMPARE(application.mainForm(), static_cast<gui::Form *>(Form1));
        new NotedEnd(Form1); // freed with the main window, as its child
    }
    // The windows went with the application: nothing points at a freed one, not even while
    // the main window is freed after the About window. Compared as plain pointers: a freed
    // window must not be looked into.
    QVERIFY2(!Form1, "Form1 still points at the freed main window");
    QVERIFY2(!Form2, "Form2 still points at the freed About window");
    QVERIFY(aboutClearedBeforeMain);
}

int main(int argc, char *argv[])
{
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
