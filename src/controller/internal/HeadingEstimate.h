// One robot's heading for swarm runs: its own odometry plus an offset learnt
// from how its rear mark moves (docs/formations.md). The tracker gives one
// mark per robot and no heading; the mark's path says the heading only
// together with the turn made meanwhile, which the odometry gives.
#ifndef CONTROLLER_HEADING_ESTIMATE_H
#define CONTROLLER_HEADING_ESTIMATE_H

// What one control pass knows of a robot.
struct HeadingInput {
    double markX = 0, markY = 0;  // [px] its mark, image axes (y down)
    int odometryDeg = 0;          // [deg] its odometry reading, whole degrees, counter-clockwise
    int left = 0, right = 0;      // [wheel units] the speeds it drives since the last pass (the last sent)
    double seconds = 0;           // [s] since the last pass; 0: not known
    bool seen = true;             // its mark is fresh this pass
    // The tracker gave the robot's heading with this mark (a tag's) [deg],
    // as headingDeg gives it: the offset is set from it at once.
    bool headingGiven = false;
    double trackerHeadingDeg = 0;
};

// The geometry the estimator needs.
struct HeadingModel {
    double markBehindPx = 15;           // [px] from the centre back to the mark (half a diameter)
    double degPerSecondPerUnit = 4.3;   // [deg/s] turn rate per wheel unit of right minus left
    // [s] How much older the odometry reading is than the mark when the
    // pass's interval is not known: it came with the answer to the last
    // pass's command, a frame before this one's mark.
    double odometryLagSeconds = 1.0 / 30;
    // [s] The longest lag taken: a longer gap is a halt, when nothing turned.
    double longestLagSeconds = 0.1;
    // [s] How much older than the last pass's mark the odometry reading is:
    // the lag is the pass's interval and this. The answer to a command
    // brings the count of the robot's last control step (10 ms apart on the
    // simulated table), and the command acts only from its next one.
    double extraLagSeconds = 0.010;
};

// Heading = odometry + offset. The offset is learnt from chords of the
// mark's path: over a chord of at least kChordPx the robot turned by the
// odometry's change, so the mark's chord direction, corrected by the angle
// between a rear point's motion and the heading (atan2(r w, v)), is the
// heading halfway. A sample far from the offset is doubted until the next
// one agrees with it (the robot was turned by something else, or it is not
// this robot's mark).
class HeadingEstimate {
public:
    // [px] The least chord that gives a sample (mark noise 0.3 px: about 2.5 deg).
    static constexpr double kChordPx = 10.0;
    // [deg] A sample farther than this from the offset is doubted.
    static constexpr double kDoubtDeg = 30.0;
    // [deg] The longest turn over one chord; longer, the chord starts anew.
    static constexpr double kLongestTurnDeg = 60.0;
    // The share of a sample's difference taken into the offset (after the
    // first few, which are averaged): kGain on the spot, kGain / (1 + turned
    // / kStraightDeg) driving, less the more the chord turned (its correction
    // leans on the turn the odometry says: measured, such samples' error
    // doubles from a straight chord's to one turned 25 degrees). A driving
    // chord turned more than kMostArcDeg gives none.
    static constexpr double kGain = 0.3;
    static constexpr double kStraightDeg = 10.0;
    static constexpr double kMostArcDeg = 30.0;

    explicit HeadingEstimate(const HeadingModel& model = HeadingModel()) : mModel(model) {}

    // One pass: the odometry followed, a chord measured once long enough.
    void update(const HeadingInput& in);
    // No heading any more (a new identification): found anew from the next passes.
    void forget();

    // Whether a first sample was taken.
    bool known() const { return mKnown; }
    // [deg] in [0, 360), counter-clockwise with y up, at the mark's moment;
    // the odometry's own (its offset 0) while not known.
    double headingDeg() const;
    // Samples since the last takeCounts, and of them those doubted.
    unsigned int samples() const { return mSamples; }
    unsigned int doubted() const { return mDoubted; }
    void takeCounts() { mSamples = mDoubted = 0; }
    void setModel(const HeadingModel& model) { mModel = model; }

private:
    // [deg] The odometry at the mark's moment: the reading plus the turn
    // the speeds since made over the lag.
    double odometryNow(const HeadingInput& in) const;
    // A sample of the offset, its weight quality (1 for the best chords).
    void takeSample(double sampleDeg, double quality);
    // The next chord begins at this pass's mark and odometry.
    void restartChord(const HeadingInput& in, int turn);

    HeadingModel mModel;
    bool mKnown = false;
    double mOffsetDeg = 0;
    bool mOdometrySeen = false;
    int mLastReading = 0;
    double mOdometry = 0;   // [deg] the readings unwrapped
    double mOdometryAt = 0; // [deg] odometryNow of the last update
    // The chord under way: where it began, and the way the robot drives on it.
    bool mChord = false;
    double mFromX = 0, mFromY = 0, mFromOdometry = 0;
    int mDrive = 0;      // +1 forward, -1 backward, 0 turning on the spot
    int mChordTurn = 0;  // [wheel units] right minus left when it began
    // A doubted sample, kept until the next one says whether it was right.
    bool mPending = false;
    double mPendingDeg = 0;
    unsigned int mTaken = 0;  // samples averaged into the offset since it was set
    unsigned int mSamples = 0, mDoubted = 0;
};

// [deg] a - b wrapped into (-180, 180].
double angleDiffDeg(double a, double b);

#endif
