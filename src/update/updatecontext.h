#pragma once
// What the update stages use of the run, handed to their constructors. Every
// member must outlive the stage that holds the context.

struct LaunchSettings;
class RunState;
class StateRecorder;
namespace Analytics {
class Reporter;
}

struct UpdateContext {
  const LaunchSettings& settings;
  RunState& runState;
  StateRecorder& stateRecorder;
  Analytics::Reporter& analytics;
};
