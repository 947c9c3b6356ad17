#pragma once

// Makes the screens' own controls (picture buttons, the picture slider, the
// areas a window paints itself) known to assistive technology such as a
// screen reader, through Qt's accessibility: a name, a role, a state and, for
// the slider, a value. Each of those control classes calls this when it is
// made; only the first call does anything. Window's thread only.
void installAccessibleControls();
