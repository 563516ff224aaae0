/*
 * Builds the first stage as a single card with no scroll area: an optional logo, the
 * configuration's title and subtitle, a fixed description, and a start button that sets the
 * state's stage to account. The titles are filled at construction and again on each runtime-config
 * change. The start button is both the default button and the initial focus, so Return or a click
 * moves on.
 */
#include "Features/Welcome/WelcomeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "Bridge/AppStateSignals.h"
#include "Design/BrandCard.h"
#include "Design/BrandImage.h"
#include "Design/PrimaryButton.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {
const char* const kDescription = "本向导将自动完成依赖安装、账号配置与诊断。整个过程无需管理员权限。";
}  // namespace

WelcomeView::WelcomeView(AppStateSignals& model, QWidget* parent) : StageView(parent), signals_(model) {
    setObjectName("welcomeView");
    auto* card = new BrandCard(36, 32);
    auto* outer = new QVBoxLayout(this);
    // Outer margins equal the card's shadow margins, which leaves room for the shadow and lines
    // the card up with the sidebar's.
    outer->setContentsMargins(BrandCard::shadowMargins());
    outer->addWidget(card);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::lg);
    // Together with the stretch after the description, this centres the logo and text vertically
    // and pushes the button row to the card's bottom.
    column->addStretch(1);

    const QImage image = brandLogo();
    // Without a brand image no label is made, and logo_ stays null.
    if (!image.isNull()) {
        logo_ = new QLabel;
        logo_->setObjectName("welcomeLogo");
        logo_->setAccessibleName(QStringLiteral("Logo"));
        // Scaled in device pixels: at a ratio of 2 the image becomes 144 pixels tall, and with
        // that ratio set on the pixmap it shows 72 logical pixels high.
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap =
            QPixmap::fromImage(image.scaledToHeight(qRound(logoHeight * ratio), Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        logo_->setPixmap(pixmap);
        logo_->setAlignment(Qt::AlignCenter);
        column->addWidget(logo_, 0, Qt::AlignHCenter);
    }

    title_ = new BrandLabel(QString(), 22, QFont::Bold, Theme::textPrimary, true);
    title_->setObjectName("welcomeTitle");
    subtitle_ = new BrandLabel(QString(), 13, QFont::Normal, Theme::textMuted, true);
    subtitle_->setObjectName("welcomeSubtitle");
    auto* description =
        new BrandLabel(QString::fromUtf8(kDescription), 14, QFont::Normal, Theme::textBody, true);
    description->setObjectName("welcomeDescription");
    for (auto* label : {title_, subtitle_, description}) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    column->addWidget(title_);
    column->addWidget(subtitle_);
    // The margin sits inside the label, so it adds to the column's spacing rather than replacing
    // it.
    description->setContentsMargins(0, Theme::Space::xs, 0, 0);  // extra space above, inside the layout's gap
    column->addWidget(description);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // The stretch puts the button at the row's right end.
    buttons->addStretch(1);
    start_ = new PrimaryButton(QStringLiteral("开始配置"));
    start_->setObjectName("welcomeStartButton");
    buttons->addWidget(start_);
    column->addLayout(buttons);
    card->setContent(content);

    // RootView reacts to this stage change by replacing this screen; the old screen's deletion is
    // deferred, so this click handler finishes first.
    connect(start_, &QAbstractButton::clicked, this,
            [this] { signals_.state().setStage(AppState::Stage::account); });
    connect(&signals_, &AppStateSignals::changed, this, [this](AppState::Change change) {
        if (change == AppState::Change::runtimeConfig) {
            showConfiguration();
        }
    });
    showConfiguration();
}

// Return presses the start button, the same as a click.
QAbstractButton* WelcomeView::defaultButton() const {
    return start_;
}

QWidget* WelcomeView::initialFocus() const {
    return start_;
}

void WelcomeView::showConfiguration() {
    const RuntimeConfig& config = signals_.state().runtimeConfig();
    title_->setText(QString::fromStdString(config.headerTitle));
    subtitle_->setText(QString::fromStdString(config.subtitle));
}

}  // namespace kestrune
