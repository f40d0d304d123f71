#include "app/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/AppIcon.h"
#include "app/AppInfo.h"
#include "app/DialogUnits.h"

namespace plinvar {

namespace {

// The lines are centred on their place, which grows evenly on both sides when a wider font
// needs more room.
QLabel* AddLabel(QWidget* parent, const char* text, const QRect& where) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    const int width = std::max(where.width(), label->sizeHint().width());
    label->setGeometry(where.center().x() - width / 2, where.y(), width, where.height());
    return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QString::fromUtf8(kAboutTitle));
    const DialogUnits du(font());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    const QRect iconRect = du.Rect(11, 12, 20, 20);
    icon->setGeometry(iconRect);
    const int side = std::min(iconRect.width(), iconRect.height());
    icon->setPixmap(ApplicationIcon().pixmap(side, side));

    AddLabel(this, kAboutVersion, du.Rect(73, 10, 89, 8))
        ->setObjectName(QStringLiteral("aboutVersion"));
    AddLabel(this, kAboutWebAddress, du.Rect(86, 18, 62, 8))
        ->setObjectName(QStringLiteral("aboutWebAddress"));
    AddLabel(this, kAboutLegalNotice, du.Rect(84, 27, 64, 8))
        ->setObjectName(QStringLiteral("aboutLegalNotice"));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setGeometry(du.Rect(178, 7, 50, 16));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // In a font wider than the one the layout was drawn for, the lines of text may need more
    // room than their place: then OK and the box's right edge move right instead of the
    // lines being cut or running under the button.
    int textRight = 0;
    for (const QLabel* label : findChildren<QLabel*>()) {
        textRight = std::max(textRight, label->geometry().right());
    }
    const int okX = std::max(du.X(178), textRight + du.X(7));
    ok->move(okX, ok->y());
    const int width = std::max(du.X(235), okX + du.X(50) + du.X(7));
    setFixedSize(width, du.Y(55));
}

}  // namespace plinvar
