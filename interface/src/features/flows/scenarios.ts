// Classes of bad or hostile input that edge-case generation can focus on.
export interface ScenarioType {
  value: string;
  label: string;
  description: string;
}

export interface ScenarioGroup {
  key: "core" | "security" | "data";
  label: string;
  types: ScenarioType[];
}

const t = (value: string, label: string, description: string): ScenarioType => ({ value, label, description });

export const SCENARIO_GROUPS: ScenarioGroup[] = [
  {
    key: "core",
    label: "Core",
    types: [
      t("boundary_value", "Boundary Values", "Min/max values, empty strings"),
      t("invalid_format", "Invalid Format", "Malformed emails, dates, phone numbers"),
      t("special_characters", "Special Characters", "SQL injection, XSS, Unicode"),
      t("field_length", "Field Length", "Too long/short strings"),
      t("type_mismatch", "Type Mismatch", "Wrong data types"),
      t("required_field", "Required Field", "Missing required fields"),
      t("state_transition", "State Transition", "Invalid workflow states"),
    ],
  },
  {
    key: "security",
    label: "Security",
    types: [
      t("authentication_bypass", "Authentication Bypass", "Token manipulation, session hijacking"),
      t("authorization_escalation", "Authorization Escalation", "Access control violations"),
      t("injection_attack", "Injection Attack", "SQL, NoSQL, LDAP, OS command injection"),
      t("xss_variants", "XSS Variants", "Stored, reflected, DOM-based XSS"),
    ],
  },
  {
    key: "data",
    label: "Data",
    types: [
      t("encoding_issues", "Encoding Issues", "UTF-8, Unicode normalization, emoji"),
      t("localization", "Localization", "RTL text, date/number formats, currency"),
      t("null_handling", "Null Handling", "Null vs undefined vs empty string"),
      t("whitespace", "Whitespace", "Leading/trailing spaces, tabs, newlines"),
    ],
  },
];

export const MAX_SCENARIO_TYPES = 3;
export const MAX_EDGE_INSTRUCTIONS = 2000;

export interface EdgeCaseOptions {
  scenarioTypes: string[];
  customInstructions?: string;
  maxScenarios: 1 | 2 | 3;
}

/** The choice after a click on one type: unchosen when chosen, added while fewer than three are chosen. */
export function toggleScenario(chosen: string[], value: string): string[] {
  if (chosen.includes(value)) return chosen.filter((v) => v !== value);
  return chosen.length < MAX_SCENARIO_TYPES ? [...chosen, value] : chosen;
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
