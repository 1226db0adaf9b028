import { humanize } from "@/features/personas/avatar-styles";

// The step vocabulary shared by the flow editor and the execution pages: action
// types, their parameters, assertion types and how each is named on screen.

export type ActionCategory = "navigation" | "interaction" | "input" | "page" | "control";

export const ACTION_FIELDS = [
  "action_url",
  "action_new_tab",
  "action_text",
  "action_clear",
  "action_down",
  "action_pages",
  "action_keys",
  "action_query",
  "action_extract_links",
  "action_start_from_char",
  "action_engine",
  "action_wait_for_navigation",
  "action_timeout",
  "action_duration",
  "action_condition",
  "action_element_appears",
  "action_instruction",
] as const;

export type ActionField = (typeof ACTION_FIELDS)[number];
export type ActionValue = string | number | boolean;
export type ActionValues = Partial<Record<ActionField, ActionValue>>;

export interface ActionOption {
  value: string;
  label: string;
  icon: string;
  category: ActionCategory;
  /** Parameters that belong to the type, in the order of ACTION_FIELDS. */
  fields: ActionField[];
  defaults: ActionValues;
  /** The one parameter that must be filled in, if any. */
  required?: ActionField;
}

export const ACTION_OPTIONS: ActionOption[] = [
  { value: "navigate", label: "Navigate to URL", icon: "➜", category: "navigation", fields: ["action_url", "action_new_tab", "action_wait_for_navigation", "action_timeout"], defaults: { action_url: "", action_wait_for_navigation: true }, required: "action_url" },
  { value: "go_back", label: "Go back", icon: "↩", category: "navigation", fields: ["action_wait_for_navigation"], defaults: { action_wait_for_navigation: true } },
  { value: "switch_tab", label: "Switch tab", icon: "⇆", category: "navigation", fields: [], defaults: {} },
  { value: "close_tab", label: "Close tab", icon: "✕", category: "navigation", fields: [], defaults: {} },
  { value: "click", label: "Click", icon: "◉", category: "interaction", fields: [], defaults: {} },
  { value: "double_click", label: "Double click", icon: "◎", category: "interaction", fields: [], defaults: {} },
  { value: "right_click", label: "Right click", icon: "◐", category: "interaction", fields: [], defaults: {} },
  { value: "hover", label: "Hover", icon: "◌", category: "interaction", fields: [], defaults: {} },
  { value: "type", label: "Type text", icon: "⌨", category: "input", fields: ["action_text", "action_clear"], defaults: { action_text: "", action_clear: true }, required: "action_text" },
  { value: "select_option", label: "Select option", icon: "☰", category: "input", fields: ["action_text"], defaults: { action_text: "" }, required: "action_text" },
  { value: "upload_file", label: "Upload file", icon: "⤒", category: "input", fields: [], defaults: {} },
  { value: "send_keys", label: "Send keys", icon: "⌘", category: "input", fields: ["action_keys"], defaults: { action_keys: "" }, required: "action_keys" },
  { value: "submit_form", label: "Submit form", icon: "✉", category: "input", fields: [], defaults: {} },
  { value: "scroll", label: "Scroll", icon: "↕", category: "page", fields: ["action_down", "action_pages"], defaults: { action_down: true, action_pages: 1 } },
  { value: "extract", label: "Extract data", icon: "⇲", category: "page", fields: ["action_query", "action_extract_links", "action_start_from_char"], defaults: { action_query: "", action_extract_links: false }, required: "action_query" },
  { value: "search", label: "Search", icon: "⌕", category: "page", fields: ["action_query", "action_engine"], defaults: { action_query: "", action_engine: "google" }, required: "action_query" },
  { value: "wait", label: "Wait", icon: "◷", category: "control", fields: ["action_duration", "action_timeout", "action_condition", "action_element_appears"], defaults: { action_duration: 2, action_element_appears: false } },
  { value: "done", label: "Done", icon: "✔", category: "control", fields: [], defaults: {} },
  { value: "custom", label: "Custom", icon: "✎", category: "control", fields: ["action_instruction"], defaults: { action_instruction: "" }, required: "action_instruction" },
];

export const getActionOption = (value: string): ActionOption | undefined => ACTION_OPTIONS.find((o) => o.value === value);

/** Types not in the list take custom's parameter: the instruction. */
export const actionOptionOrCustom = (value: string): ActionOption =>
  getActionOption(value) ?? (getActionOption("custom") as ActionOption);

export const REQUIRED_FIELD_LABELS: Partial<Record<ActionField, string>> = {
  action_url: "URL",
  action_text: "Text",
  action_keys: "Keys",
  action_query: "Query",
  action_instruction: "Instruction",
};

export const ELEMENT_FIELDS = ["element_type", "element_text", "element_position", "element_label"] as const;
export type ElementField = (typeof ELEMENT_FIELDS)[number];

export const ELEMENT_FIELD_INFO: Record<ElementField, { label: string; placeholder: string; hint: string }> = {
  element_type: { label: "Element Type", placeholder: "e.g., button, input field, link, dropdown", hint: "What type of element is this? (button, input, link, etc.)" },
  element_text: { label: "Element Text", placeholder: "e.g., Submit, Login, Click here", hint: "The visible text content on or in the element." },
  element_position: { label: "Element Position", placeholder: "e.g., top-right corner, below the header, in the sidebar", hint: "Where is the element located on the page?" },
  element_label: { label: "Element Label", placeholder: "e.g., Username, Password, Email address", hint: "The associated form label or nearby heading." },
};

const ELEMENT_REQUIRED = new Set(["click", "double_click", "right_click", "hover"]);
const ELEMENT_OPTIONAL = new Set(["type", "select_option", "upload_file", "submit_form"]);

export const targetsElement = (type: string) => ELEMENT_REQUIRED.has(type) || ELEMENT_OPTIONAL.has(type);
export const requiresElement = (type: string) => ELEMENT_REQUIRED.has(type);

export const ACTION_DESCRIPTIONS: Record<string, string> = {
  navigate: "Navigate to a URL and optionally wait for the page to load.",
  scroll: "Scroll the page up or down by a number of pages.",
  go_back: "Navigate back to the previous page in browser history.",
  click: "Click on the target element.",
  double_click: "Double-click on the target element.",
  right_click: "Right-click on the target element to open context menu.",
  hover: "Hover over the target element to trigger tooltips or menus.",
  type: "Type text into the target input field.",
  select_option: "Select an option from a dropdown or select element.",
  upload_file: "Upload a file to a file input element.",
  submit_form: "Submit the target form.",
  send_keys: "Send keyboard input like Tab, Enter, or arrow keys.",
  extract: "Extract data from the page based on a query.",
  search: "Perform a search using a search engine.",
  switch_tab: "Switch to another browser tab.",
  close_tab: "Close the current browser tab.",
  wait: "Wait for a condition, element, or fixed duration.",
  done: "Mark the test flow as complete.",
  custom: "Provide a custom instruction for the AI agent.",
};
export const actionDescription = (type: string) => ACTION_DESCRIPTIONS[type] ?? "Configure action parameters.";

/** The one text of a type that has no parameters. */
export const NO_PARAMETER_TEXTS: Record<string, string> = {
  click: 'Click on the target element. Configure the element target in the "Target" tab.',
  double_click: 'Double-click on the target element. Configure the element target in the "Target" tab.',
  right_click: 'Right-click on the target element to open context menu. Configure the element target in the "Target" tab.',
  hover: 'Hover over the target element. Configure the element target in the "Target" tab.',
  submit_form: 'Submit the target form. Configure the form element in the "Target" tab.',
  upload_file: 'Upload a file to the target file input. Configure the file input in the "Target" tab.',
  go_back: "Navigate back in browser history.",
  switch_tab: "Switch to another browser tab.",
  close_tab: "Close the current browser tab.",
  done: "Mark the test flow as complete. This indicates the test has finished successfully.",
};

export const SEARCH_ENGINES = [
  { value: "google", label: "Google" },
  { value: "bing", label: "Bing" },
  { value: "duckduckgo", label: "DuckDuckGo" },
  { value: "yahoo", label: "Yahoo" },
];

export const QUICK_KEYS: [badge: string, key: string][] = [
  ["Tab", "Tab"],
  ["Enter", "Enter"],
  ["Esc", "Escape"],
  ["Up", "ArrowUp"],
  ["Down", "ArrowDown"],
  ["Left", "ArrowLeft"],
  ["Right", "ArrowRight"],
  ["Backspace", "Backspace"],
  ["Delete", "Delete"],
  ["Space", "Space"],
];

export interface AssertionOption {
  value: string;
  label: string;
  icon: string;
  description: string;
  color: string;
  badgeClass: string;
}

const assertion = (value: string, label: string, icon: string, description: string, color: string): AssertionOption => ({
  value,
  label,
  icon,
  description,
  color,
  badgeClass: `tone-${color}`,
});

export const ASSERTION_TYPE_OPTIONS: AssertionOption[] = [
  assertion("visual_verification", "Visual verification", "◈", "Verify visual state using screenshot analysis", "pink"),
  assertion("element_visible", "Element is visible", "◉", "Verify an element is present and visible", "sky"),
  assertion("element_hidden", "Element is hidden", "◌", "Verify an element is hidden or not visible", "slate"),
  assertion("element_exists", "Element exists", "▣", "Verify an element exists in the DOM", "teal"),
  assertion("text_visible", "Text is visible", "T", "Verify specific text appears on the page", "emerald"),
  assertion("url_matches", "URL matches", "⇗", "Verify the current URL matches a pattern", "blue"),
  assertion("url_not_matches", "URL does NOT match", "⇏", "Verify the current URL does not match a pattern", "blue"),
  assertion("page_title", "Page title", "▤", "Verify the page title contains or matches text", "orange"),
  assertion("navigation_occurred", "Navigation occurred", "➜", "Verify page navigation happened", "purple"),
  assertion("accessibility_check", "Accessibility check", "♿", "Verify accessibility compliance", "indigo"),
  assertion("performance_metric", "Performance metric", "ϟ", "Verify performance metrics meet thresholds", "rose"),
  assertion("custom", "Custom assertion", "✎", "Free-form instruction-based assertion for the AI agent", "amber"),
];

export const getAssertionOption = (value: string): AssertionOption | undefined => ASSERTION_TYPE_OPTIONS.find((o) => o.value === value);

/** Words split at "_", each capitalised, joined with blanks. */
export const titleWords = humanize;

export function formatAssertionType(value: string): string {
  return getAssertionOption(value)?.label ?? titleWords(value);
}

/** The card's badge of an action type; "Action" when there is none. */
export const formatActionType = (value: string | null | undefined) => (value ? titleWords(value) : "Action");
