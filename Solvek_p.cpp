#include "about/about_u.h"
#include "gui/Application.h"
#include "monitor/Solvek.h"
#include "site/Session.h"

TForm1 *Form1 = nullptr;

int main(int argc, char *argv[])
{
    site::Session session;
    if (const int status = session.begin(argc, argv); status >= 0)
        return status;
    gui::Application application(argc, argv);
    application.createForm(Form1);
    application.createForm(Form2);
    session.attach(*Form1);
    return application.run();
}
