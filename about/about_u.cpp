#include "about_u.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent)
    : gui::Form(parent)
{
    setupUi(this);
    applyPixelHeights();
    // A sizeable window with the system menu and close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}
