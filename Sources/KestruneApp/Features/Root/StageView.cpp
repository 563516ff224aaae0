#include "Features/Root/StageView.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

QVBoxLayout* StageView::makeScrollingPage(const char* objectName) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QString::fromUtf8(objectName));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(BrandCard::shadowMargins());
    scroll->setWidget(page);
    return column;
}

}  // namespace kestrune
