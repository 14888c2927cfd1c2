// PanelSampleFixture: a day model filled with the Russian sample data, for the panel's widget tests.
#pragma once

#include "Velmo_Day/DayModel/SampleData.h"
#include "tests/app/DayModelFixture.h"

#include <QCoreApplication>
#include <QRect>
#include <QString>
#include <QWidget>

#include <string>

namespace vorna::test {

/// The sample: Monday 7 December 2026, 10:40 in Jerusalem, Monday-first Russian calendar, both kinds
/// granted. The settings live in the fixture's temporary folder.
class PanelSampleFixture : public DayModelFixture {
protected:
    DayModel& sample(SampleData::Options options = {.language = "ru"}) {
        DayModel& model = makeModel();
        model.loadSample(options);
        return model;
    }

    /// Runs the views' refreshes, which wait for the next turn of the event loop.
    static void settle() { QCoreApplication::processEvents(); }

    /// Texts are compared as UTF-8: GoogleTest cannot print a QString when an expectation fails.
    static std::string u8(const QString& text) { return text.toStdString(); }

    /// A wall-clock reading in December 2026 in the sample's calendar.
    Date december(int day, int hour = 0, int minute = 0) const {
        return *current->calendar().date(2026, 12, day, hour, minute);
    }
};

/// Where `widget` lies in `view`'s coordinates.
inline QRect placed(const QWidget* widget, const QWidget* view) {
    return QRect(widget->mapTo(view, QPoint(0, 0)), widget->size());
}

}  // namespace vorna::test
