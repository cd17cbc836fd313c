#pragma once

#include "gui/Form.h"
#include "ui_about_u.h"

// The About window: the program's credit. Created hidden; closing it only hides it.
class TForm2 : public gui::Form, public Ui::TForm2
{
    Q_OBJECT

public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;
};

// The About window of the running program, once start-up has created it; null again once it
// is freed.
extern TForm2 *Form2;
