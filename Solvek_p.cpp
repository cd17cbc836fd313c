#include "about/about_u.h"
#include "gui/Application.h"
#include "monitor/Solvek.h"

TForm1 *Form1 = nullptr;

int main(int argc, char *argv[])
{
    gui::Application application(argc, argv);
    application.createForm(Form1);
    application.createForm(Form2);
    return application.run();
}
