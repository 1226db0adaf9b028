export interface RecordError {
  message: string;
  code?: string;
  details?: string;
}

export interface RecordResult<T> {
  data: T | null;
  error: RecordError | null;
}

export const ok = <T,>(data: T): RecordResult<T> => ({ data, error: null });

/** A failure reported by the service: its code and message travel along. */
export function queryFailure<T>(message: string, serviceError: { code?: string; message?: string } | null | undefined): RecordResult<T> {
  return { data: null, error: { message, code: serviceError?.code, details: serviceError?.message } };
}

/** An unexpected exception: its text becomes the details. */
export function unexpected<T>(message: string, e: unknown): RecordResult<T> {
  return { data: null, error: { message, details: e instanceof Error ? e.message : String(e) } };
}
