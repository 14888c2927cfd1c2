// DockLayout: the edge test and the panel's place.
#include "VornaCore/menubar/DockLayout.h"

#include "VornaCore/base/Json.h"

namespace vorna::DockLayout {

namespace {

// Turns edge names to and from text, tests a pointer against one screen edge and places a panel
// beside a dock item. Nothing is stored between calls.
constexpr Json::CaseNames<Edge, 3> edgeNames{{{Edge::bottom, "bottom"}, {Edge::left, "left"}, {Edge::right, "right"}}};

}  // namespace

std::string_view edgeName(Edge edge) { return Json::caseName(edge, edgeNames); }
std::optional<Edge> edgeNamed(std::string_view text) { return Json::caseNamed(text, edgeNames); }

bool isNear(Point pointer, const Rect& screen, Edge edge, double reach) {
    switch (edge) {
        // Only the coordinate across the edge is compared: with maxY 1080 and reach 4, any y from
        // 1076 on counts, whatever x is.
        case Edge::bottom: return pointer.y >= screen.maxY() - reach;
        case Edge::left: return pointer.x <= screen.minX() + reach;
        case Edge::right: return pointer.x >= screen.maxX() - reach;
    }
    return false;
}

Point panelOrigin(const Size& size, const Rect& item, const Rect& area, Edge edge, double gap) {
    Point origin;
    switch (edge) {
        case Edge::bottom: origin = {item.midX() - size.width / 2, item.maxY() + gap}; break;
        case Edge::left: origin = {item.maxX() + gap, item.midY() - size.height / 2}; break;
        case Edge::right: origin = {item.minX() - size.width - gap, item.midY() - size.height / 2}; break;
    }
    if (origin.x < area.minX() + gap) origin.x = area.minX() + gap;
    // The later test wins when both apply: in an area from 0 to 200 with width 190 and gap 8, x is
    // raised to 8, then lowered to 2.
    if (origin.x > area.maxX() - size.width - gap) origin.x = area.maxX() - size.width - gap;
    if (origin.y < area.minY()) origin.y = area.minY();
    if (origin.y > area.maxY() - size.height - gap) origin.y = area.maxY() - size.height - gap;
    return origin;
}

}  // namespace vorna::DockLayout
