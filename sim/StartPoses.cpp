#include "StartPoses.h"

#include <algorithm>
#include <cmath>

#include "Arena.h"

namespace {

const double kWallMarginCm = 6.0;  // [cm] start places keep this far in from the walls
const double kApartCm = 1.5 * 2 * kRobotRadiusCm;  // [cm] one and a half diameters
const double kLeastApartCm = 2 * kRobotRadiusCm + 0.3;  // [cm] a crowded table: 3 mm between robots
double widthInCm() { return tableWidthCm() - 2 * kWallMarginCm; }
double heightInCm() { return tableHeightCm() - 2 * kWallMarginCm; }

// Nodes in columns x rows over the table inside the margin, stepX and stepY [cm] apart.
struct Lattice {
    int columns = 1, rows = 1;
    double stepX = 0, stepY = 0;
    double spacing() const { return std::min(columns > 1 ? stepX : 1e9, rows > 1 ? stepY : 1e9); }
};

// The lattice of at least robots nodes whose nearest nodes are farthest apart.
Lattice latticeFor(int robots) {
    Lattice best;
    for (int columns = 1; columns <= robots; ++columns) {
        Lattice l;
        l.columns = columns;
        l.rows = (robots + columns - 1) / columns;
        l.stepX = columns > 1 ? widthInCm() / (columns - 1) : 0;
        l.stepY = l.rows > 1 ? heightInCm() / (l.rows - 1) : 0;
        if (columns == 1 || l.spacing() > best.spacing()) best = l;
    }
    return best;
}

// Each robot on its own node, the nodes drawn from rng, each shifted at random
// by less than keeps neighbours kApartCm apart.
std::vector<StartPose> onLattice(std::vector<StartPose> poses, const Lattice& l, std::mt19937* rng) {
    std::vector<int> nodes(static_cast<std::size_t>(l.columns * l.rows));
    for (std::size_t k = 0; k < nodes.size(); ++k) nodes[k] = static_cast<int>(k);
    std::shuffle(nodes.begin(), nodes.end(), *rng);
    // 0.9: a float's rounding never brings two neighbours under kApartCm.
    const double shiftX = l.columns > 1 ? 0.9 * (l.stepX - kApartCm) / 2 : 0;
    const double shiftY = l.rows > 1 ? 0.9 * (l.stepY - kApartCm) / 2 : 0;
    std::uniform_real_distribution<double> sx(-shiftX, shiftX), sy(-shiftY, shiftY);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        const int column = nodes[i] % l.columns, row = nodes[i] / l.columns;
        poses[i].xCm = (l.columns > 1 ? kWallMarginCm + column * l.stepX : tableWidthCm() / 2) + sx(*rng);
        poses[i].yCm = (l.rows > 1 ? kWallMarginCm + row * l.stepY : tableHeightCm() / 2) + sy(*rng);
    }
    return poses;
}

// A crowded table: every robot in a cell of a grid over the whole table, the
// cells at least kLeastApartCm wide up to the table's capacity.
std::vector<StartPose> onGrid(std::vector<StartPose> poses) {
    const int n = static_cast<int>(poses.size());
    const int columns = static_cast<int>(std::ceil(std::sqrt(n * tableWidthCm() / tableHeightCm())));
    const int rows = (n + columns - 1) / columns;
    const double cw = tableWidthCm() / columns, ch = tableHeightCm() / rows;
    for (int i = 0; i < n; ++i) {
        poses[static_cast<std::size_t>(i)].xCm = cw * (i % columns + 0.5);
        poses[static_cast<std::size_t>(i)].yCm = ch * (i / columns + 0.5);
    }
    return poses;
}

}  // namespace

double startSpacingCm(int robots) {
    return latticeFor(std::max(1, robots)).spacing() >= kApartCm ? kApartCm : kLeastApartCm;
}

std::vector<StartPose> startPoses(int robots, std::mt19937* rng) {
    const int n = std::max(0, robots);
    // Wider apart on a table with room to spare, up to 10 cm.
    const double spacing =
        std::max(startSpacingCm(n), std::min(10.0, 0.75 * std::sqrt(widthInCm() * heightInCm() / std::max(1, n))));
    std::uniform_real_distribution<double> ux(kWallMarginCm, tableWidthCm() - kWallMarginCm);
    std::uniform_real_distribution<double> uy(kWallMarginCm, tableHeightCm() - kWallMarginCm);
    std::uniform_real_distribution<double> ua(0.0, 2 * M_PI);
    std::uniform_real_distribution<double> ub(90.0, 100.0);
    std::vector<StartPose> poses;
    bool crowded = false;
    for (int i = 0; i < n; ++i) {
        StartPose p;
        bool found = false;
        for (int attempt = 0; attempt < 20000 && !found && !crowded; ++attempt) {
            // y before x: the order these draws always had, so a seed keeps its places.
            p.yCm = uy(*rng);
            p.xCm = ux(*rng);
            found = std::all_of(poses.begin(), poses.end(), [&](const StartPose& q) {
                const double dx = p.xCm - q.xCm, dy = p.yCm - q.yCm;
                return std::sqrt(dx * dx + dy * dy) >= spacing;  // as Enki's norm, to the last bit
            });
        }
        crowded = !found;  // once one finds no room, the lattice or the grid places them all
        // Drawn after each place, in the order they always were.
        p.battery = ub(*rng);
        p.angle = ua(*rng);
        poses.push_back(p);
    }
    if (!crowded) return poses;
    const Lattice lattice = latticeFor(n);
    return lattice.spacing() >= kApartCm ? onLattice(poses, lattice, rng) : onGrid(poses);
}
