#include "about/about_u.h"
#include "monitor/Solvek.h"
#include "platform/Application.h"

TForm1 *Form1 = nullptr;

int main(int argc, char *argv[])
{
    platform::Application application(argc, argv);
    application.createForm(Form1);
    application.createForm(Form2);
    return application.run();
}
