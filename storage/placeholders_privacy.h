#pragma once
// The source shown under an answer (storage::AnswerSource, declared by the
// session store) made from captured events; its making from events stays a
// stand-in here until the answer-source module arrives.
#include "storage/sessions/sessions.h"
