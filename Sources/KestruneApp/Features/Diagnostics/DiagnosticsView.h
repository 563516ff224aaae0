#pragma once
#include <map>

#include "Design/BrandCard.h"
#include "Domain/InstallStep.h"
#include "Engine/InstallProgressState.h"

namespace kestrune {

class StatusChip;

// The step status list: every step of the progress state but `complete`, in order, each with its chip.
// It keeps no state: setProgress redraws it from the owner's.
class DiagnosticsView final : public BrandCard {
    Q_OBJECT
public:
    explicit DiagnosticsView(const InstallProgressState& progress, QWidget* parent = nullptr);
    void setProgress(const InstallProgressState& progress);
    // The chip of a listed step, else null.
    StatusChip* chip(InstallStep step) const;
    int rowCount() const { return static_cast<int>(chips_.size()); }

private:
    QWidget* rows_;
    std::map<InstallStep, StatusChip*> chips_;
    std::vector<InstallStep> listed_;
};

}  // namespace kestrune
