// What one control pass told one robot, as the recording keeps it.
#ifndef ROBOT_COMMAND_H
#define ROBOT_COMMAND_H

struct RobotCommand {
    int address = 0;               // radio address
    int left = 0, right = 0;       // wheel speeds, -100..100
    int red = 0, green = 0, blue = 0;  // LED levels
    bool avoidance = false;        // its own obstacle avoidance on
};

#endif
