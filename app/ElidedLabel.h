#pragma once

#include <QLabel>

namespace plinvar {

// A one-line label that cuts its text with "..." when the window is too narrow for it; then
// its tooltip starts with the whole text, before any tip of its own.
class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // The text and the tip shown beside it when hovered (may be empty).
    void SetTextAndTip(const QString& text, const QString& tip);
    bool IsElided() const;

    // A layout never widens the window for the text: it is cut instead.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RefreshTip();

    QString m_tip;
};

}  // namespace plinvar
