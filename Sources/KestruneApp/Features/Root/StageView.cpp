#include "Features/Root/StageView.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

StagePageScroll::StagePageScroll(QWidget* page, QWidget* parent) : QScrollArea(parent), page_(page) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The scrolled widget holds the page without its shadow margins above and below. A layout never places
    // a card above its parent's top, so the page keeps those margins and the holder hides them.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("pageHolder"));
    page->setParent(holder);
    // Sized here: a resizable scroll area would make the page at least as tall as its minimum size, which
    // measures every wrapped label at its narrowest.
    setWidgetResizable(false);
    setWidget(holder);
    holder->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    page->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &StagePageScroll::pageMoved);
}

void StagePageScroll::layOutPage() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    fitPage();
}

void StagePageScroll::fitPage() {
    QWidget* holder = widget();
    const QMargins shadow = BrandCard::shadowMargins();
    const int width = viewport()->width();
    const int content =
        page_->hasHeightForWidth() ? page_->heightForWidth(width) : page_->sizeHint().height();
    const int height = std::max(content - shadow.top() - shadow.bottom(), viewport()->height());
    if (holder->size() != QSize(width, height)) {
        holder->resize(width, height);
    }
    const QRect pageRect(0, -shadow.top(), width, height + shadow.top() + shadow.bottom());
    if (page_->geometry() != pageRect) {
        page_->setGeometry(pageRect);
    }
    emit pageMoved();
}

bool StagePageScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == page_ && event->type() == QEvent::LayoutRequest) {
        // Laid out first, so the page's height is measured from what it now holds.
        if (QLayout* layout = page_->layout()) {
            layout->activate();
        }
        fitPage();
    }
    return QScrollArea::eventFilter(watched, event);
}

bool StagePageScroll::viewportEvent(QEvent* event) {
    const bool handled = QScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Resize) {
        fitPage();
    }
    return handled;
}

QVBoxLayout* StageView::makeScrollingPage(const char* objectName) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(BrandCard::shadowMargins());

    scroll_ = new StagePageScroll(page);
    scroll_->setObjectName(QString::fromUtf8(objectName));
    auto* outer = new QVBoxLayout(this);
    // The viewport (and its scroll bar) spans exactly the height of the cards beside it.
    const QMargins shadow = BrandCard::shadowMargins();
    outer->setContentsMargins(0, shadow.top(), 0, shadow.bottom());
    outer->addWidget(scroll_);
    connect(scroll_, &StagePageScroll::pageMoved, this, [this] { update(shadowRoom()); });
    return column;
}

void StageView::reveal(QWidget* widget) {
    if (scroll_ == nullptr || widget == nullptr || !widget->isVisible()) {
        return;
    }
    scroll_->layOutPage();
    scroll_->ensureWidgetVisible(widget, 0, 0);
}

QRect StageView::viewportRect() const {
    const QWidget* viewport = scroll_->viewport();
    return {viewport->mapTo(this, QPoint(0, 0)), viewport->size()};
}

QRegion StageView::shadowRoom() const {
    const QRect shown = viewportRect();
    const QMargins room = BrandCard::shadowMargins();
    return QRegion(0, shown.top() - room.top(), width(), room.top()) +
           QRegion(0, shown.bottom() + 1, width(), room.bottom());
}

void StageView::paintEvent(QPaintEvent* event) {
    ShadowRoom::paintEvent(event);
    if (scroll_ == nullptr) {
        return;
    }
    // A card cut at the viewport's edge casts its shadow from there, as a card ending there would.
    const QRect shown = viewportRect();
    QPainter painter(this);
    painter.setClipRegion(shadowRoom());
    const auto cards = scroll_->page()->findChildren<BrandCard*>(QString(), Qt::FindDirectChildrenOnly);
    for (const BrandCard* card : cards) {
        if (!card->isVisible()) {
            continue;
        }
        const QRect surface(card->mapTo(this, card->surfaceRect().topLeft()), card->surfaceRect().size());
        const QRect visible = surface & shown;
        if (!visible.isEmpty()) {
            BrandCard::paintShadow(painter, visible, devicePixelRatioF());
        }
    }
}

}  // namespace kestrune
