// An observer of the link's batches, for a program that records its runs.
// Not one of the robot link's operations: a link without it drives the
// robots just the same.
#ifndef ROBOTLINK_OBSERVER_H
#define ROBOTLINK_OBSERVER_H

#ifdef __cplusplus
extern "C" {
#endif

// What every robot of the list is told after a batch.
struct RobotLinkOrders {
    int address;
    int left, right;         // wheel speeds, -100..100
    int red, green, blue;    // LED levels
    int backIR, avoidance;   // 1 when on
};

// Called on the committing thread after each commitChanges, with every robot
// of the list (count of them, in list order); user is passed back. Null
// stops observing. The call must not call the link.
typedef void (*RobotLinkBatchObserver)(const struct RobotLinkOrders* orders, int count, void* user);
void robotLinkObserveBatches(RobotLinkBatchObserver observer, void* user);

#ifdef __cplusplus
}
#endif

#endif
