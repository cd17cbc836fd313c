// The Qt floor: the least a Qt Widgets program can do for the monitor's visible work, to
// measure the monitor against. A window of the monitor's size, the monitor's four precise
// timers (two 50 ms command timers, one of them running, the 200 ms poll, the 3000 ms
// watchdog), and at each report one label and one bar updated. A temperature report switches
// the fan as the monitor does (on at 60 and above, off below 59): the other command timer
// starts, so its first command goes out 50 ms later. It reads and writes COM1 through the
// same serial layer, sends "a" at the start, and ends when the watchdog runs out.
#include "FloorTimers.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <csignal>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt floor"));
    window.setFixedSize(406, 395);
    QLabel figure(QStringLiteral("TEMPERATURE"), &window);
    figure.setGeometry(212, 306, 144, 23);
    QWidget column(&window);
    column.setGeometry(258, 95, 52, 200);
    QWidget bar(&column);
    bar.setAutoFillBackground(true);
    QPalette red = bar.palette();
    red.setColor(QPalette::Window, Qt::red);
    bar.setPalette(red);
    bar.setGeometry(1, 119, 50, 80);

    platform::SerialHandle line;
    if (!line.open(QStringLiteral("COM1")))
        return 1;
    line.write("a");

    FloorTimers timers(line);
    QByteArray pending;
    QObject::connect(&timers.poll, &QTimer::timeout, [&] {
        pending += line.read(line.queuedInput());
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const int code = pending.left(end).trimmed().toInt();
            pending.remove(0, end + 1);
            figure.setText(QString::number(code % 100));
            const int height = 2 * (code % 100);
            bar.setGeometry(1, 199 - height, 50, height);
            timers.watchdog.start();
            timers.follow(code);
        }
    });
    timers.start();

    window.show();
    return application.exec();
}
