"""What a screen reader learns of the edit screen over AT-SPI.

Run by atspi_check.sh once zel shows a six-second tone on a private X server
and accessibility bus. Reads the tree as a screen reader does, changes things
through the window and through AT-SPI itself, and checks that the texts,
values and states follow and that the changes are announced. Exit 0 when all
holds, 1 with the differences otherwise.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

WAIT_S = 30
failures = []
heard = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(condition, what):
    """Polls until condition() holds; a failure after WAIT_S seconds."""
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        pump()
        try:
            if condition():
                return True
        except Exception:  # the tree may be changing under us
            pass
        time.sleep(0.05)
    return check(False, "timed out waiting for " + what)


def on_event(event):
    try:
        heard.append((event.type, event.source.getRoleName(), event.source.name))
    except Exception:
        pass


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "zel":
            return app
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def heard_of(kind, role):
    return any(t.startswith(kind) and r == role for t, r, _ in heard)


BUTTONS = {
    "저장하기": "선택된 구간을 저장합니다.(mp3)",
    "원래대로": "선택구간을 원래의 음으로 되돌립니다.",
    "박자속도(+)": "박자를 빠르게 바꿉니다.",
    "박자속도(-)": "박자를 느리게 바꿉니다.",
    "목소리톤(+)": "목소리톤을 높게 바꿉니다.",
    "목소리톤(-)": "목소리톤을 낮게 바꿉니다.",
    "듣기": "선택된 구간을 재생시킵니다.",
    "중지": "재생을 중지시킵니다.",
    "도움말": "단축키등의 설명을 볼 수 있습니다.",
    "음성변조하기": "선택된 구간을 음성변조합니다.",
}


def main():
    app = None

    def app_on_edit_screen():
        nonlocal app
        app = find_app()
        return app is not None and any(n.getRoleName() == "chart" and showing(n) for n in walk(app))

    if not wait_for(app_on_edit_screen, "zel's edit screen on the accessibility bus"):
        return report()

    nodes = list(walk(app))
    by_name = {}
    for node in nodes:
        by_name.setdefault(node.name, []).append(node)

    for name, description in BUTTONS.items():
        found = by_name.get(name, [])
        if not check(len(found) == 1, f"{name}: {len(found)} nodes"):
            continue
        node = found[0]
        check(node.getRoleName() == "push button", f"{name}: role {node.getRoleName()}")
        check(node.description == description, f"{name}: description {node.description!r}")
        check(showing(node), f"{name}: not showing")
        action = node.queryAction()
        check("Press" in [action.getName(i) for i in range(action.nActions)], f"{name}: no Press action")

    sliders = by_name.get("위치조절", [])
    check(len(sliders) == 1 and sliders[0].getRoleName() == "slider", "위치조절: not one slider")
    charts = [n for n in nodes if n.getRoleName() == "chart"]
    check(len(charts) == 1, f"{len(charts)} charts")
    back = by_name.get("돌아가기", [])
    check(len(back) == 1 and not showing(back[0]), "돌아가기: not one hidden button")
    if failures:
        return report()
    slider, chart, back = sliders[0], charts[0], back[0]
    value = slider.queryValue()
    check((value.minimumValue, value.maximumValue, value.currentValue) == (0, 100, 0),
          f"slider range and value {value.minimumValue} {value.maximumValue} {value.currentValue}")
    check(chart.name == "구간 0:00.0 ~ 0:06.0 (길이 0:06.0)", f"chart name {chart.name!r}")
    check(chart.description == "박자(0), 목소리(0)", f"chart description {chart.description!r}")

    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name",
                                           "object:property-change:accessible-description",
                                           "object:property-change:accessible-value")

    # A left click on the graph's eleventh chunk: the range starts there.
    extents = chart.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(extents.x + 105, extents.y + 25, pyatspi.MOUSE_B1C)
    wait_for(lambda: chart.name == "구간 0:00.9 ~ 0:06.0 (길이 0:05.1)", "the chart's name after a click")
    wait_for(lambda: heard_of("object:property-change:accessible-name", "chart"), "the chart's name change")

    # A step pressed through AT-SPI: the chart's description follows.
    by_name["박자속도(+)"][0].queryAction().doAction(0)
    wait_for(lambda: chart.description == "박자(빠르게1단계), 목소리(0)", "the chart's description after a step")
    wait_for(lambda: heard_of("object:property-change:accessible-description", "chart"),
             "the chart's description change")

    # The slider moved through AT-SPI.
    value.currentValue = 50
    wait_for(lambda: slider.queryValue().currentValue == 50, "the slider at 50")
    wait_for(lambda: heard_of("object:property-change:accessible-value", "slider"), "the slider's value change")

    # The help screen hides the edit screen's controls and shows its own.
    by_name["도움말"][0].queryAction().doAction(0)
    wait_for(lambda: not showing(by_name["저장하기"][0]) and not showing(chart) and showing(back),
             "the help screen")
    back.queryAction().doAction(0)
    wait_for(lambda: showing(by_name["저장하기"][0]) and showing(chart) and not showing(back),
             "the edit screen again")
    return report()


def report():
    for failure in failures:
        print("FAIL:", failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
