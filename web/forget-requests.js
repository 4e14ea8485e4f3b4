// Loaded by each page the main window shows: a forget asked for by voice
// opens its review there, and nothing is forgotten until the user confirms.
import { forgetReview, reviewForgetRequests } from "./forget-review.js";

reviewForgetRequests(forgetReview());
