import { humanize } from "@/features/personas/avatar-styles";

// The labels of the step vocabulary that the inspector shows.
const ACTION_LABELS: Record<string, string> = {
  navigate: "Navigate to URL",
  go_back: "Go back",
  switch_tab: "Switch tab",
  close_tab: "Close tab",
  click: "Click",
  double_click: "Double click",
  right_click: "Right click",
  hover: "Hover",
  type: "Type text",
  select_option: "Select option",
  upload_file: "Upload file",
  send_keys: "Send keys",
  submit_form: "Submit form",
  scroll: "Scroll",
  extract: "Extract data",
  search: "Search",
  wait: "Wait",
  done: "Done",
  custom: "Custom",
};

const ASSERTION_LABELS: Record<string, string> = {
  visual_verification: "Visual verification",
  element_visible: "Element is visible",
  element_hidden: "Element is hidden",
  element_exists: "Element exists",
  text_visible: "Text is visible",
  url_matches: "URL matches",
  url_not_matches: "URL does NOT match",
  page_title: "Page title",
  navigation_occurred: "Navigation occurred",
  accessibility_check: "Accessibility check",
  performance_metric: "Performance metric",
  custom: "Custom assertion",
};

export const getActionOption = (value: string | null | undefined) =>
  value && ACTION_LABELS[value] ? { value, label: ACTION_LABELS[value] } : undefined;

export function formatAssertionType(value: string | null | undefined): string {
  if (!value) return "";
  return ASSERTION_LABELS[value] ?? humanize(value);
}

/** The action name inside an "agent_action" that is a JSON object text. */
export function actionNameOf(agentAction: string | null | undefined): string | null {
  if (!agentAction) return null;
  try {
    const parsed: unknown = JSON.parse(agentAction);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
    const o = parsed as Record<string, unknown>;
    for (const key of ["action", "type", "action_type"]) if (typeof o[key] === "string") return o[key] as string;
    return null;
  } catch {
    return null;
  }
}
