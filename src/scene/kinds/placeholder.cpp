// Stand-ins for Swirl and Orb until they are built: Shell's behaviour under
// their names, so that the cycle of eight runs. Remove this file when the
// real kinds arrive.
#include "scene/kinds/kinds.h"

const SceneKind SWIRL = {"Swirl", SHELL.create, SHELL.simulation_values, nullptr, SHELL.appearance, SHELL.emitter,
                         nullptr};
const SceneKind ORB = {"Orb", SHELL.create, SHELL.simulation_values, nullptr, SHELL.appearance, SHELL.emitter,
                       nullptr};
